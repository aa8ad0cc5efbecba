import type { Rule } from 'eslint';

export const SRC_DIR: string;
export const LAYERS_FILE: string;
export const TEST_SUPPORT: string;
export function parseLayers(text: string): Map<string, number>;
export function folderOf(rank: Map<string, number>, file: string): string;
export function fenceBreach(rank: Map<string, number>, from: string, to: string): string | null;
export function importedFile(fileName: string, specifier: string): string | null;
export const layersRule: Rule.RuleModule;
export function importGraph(srcDir?: string): Map<string, string[]>;
export function findCycle(graph: Map<string, string[]>): string[] | null;
