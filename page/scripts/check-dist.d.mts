export const FONT_LICENSE_FILE: string;
export const SCRIPT_BUDGET_BYTES: number;
export const FIRST_PAINT_BUDGET_BYTES: number;
export function firstPaintScripts(distDir: string): string[];
export function checkDist(distDir: string): string[];
