export const FONT_LICENSE_FILE: string;
export const SCRIPT_BUDGET_BYTES: number;
export function checkDist(distDir: string): string[];
