export const FONT_LICENSE_FILE: string;
export function checkDist(distDir: string): string[];
