// The preset list as a folder tree; factory presets 0..n-1 then user presets in the "User" folder.

/** A preset in the tree: its index in the host's numbering and its name. */
export interface PresetNode {
  kind: "preset";
  index: number;
  name: string;
}
/** A folder: path "A" or "A/B", its name and children (presets before subfolders). */
export interface FolderNode {
  kind: "folder";
  path: string;
  name: string;
  children: TreeNode[];
}
export type TreeNode = PresetNode | FolderNode;

/** A category row: a folder with its depth. */
export interface Category {
  path: string;
  name: string;
  depth: number;
}

/** Builds the tree from names and "/"-separated folder paths, in list order. */
export function buildTree(names: string[], folders: string[]): TreeNode[] {
  const root: TreeNode[] = [];
  const byPath = new Map<string, FolderNode>();
  const insertPreset = (list: TreeNode[], node: PresetNode) => {
    const firstFolder = list.findIndex((n) => n.kind === "folder");
    if (firstFolder < 0) list.push(node);
    else list.splice(firstFolder, 0, node);
  };
  names.forEach((name, index) => {
    const parts = (folders[index] ?? "").split("/").map((p) => p.trim()).filter((p) => p !== "");
    let list = root;
    let path = "";
    for (const part of parts) {
      path = path ? `${path}/${part}` : part;
      let folder = byPath.get(path);
      if (!folder) {
        folder = { kind: "folder", path, name: part, children: [] };
        byPath.set(path, folder);
        list.push(folder);
      }
      list = folder.children;
    }
    insertPreset(list, { kind: "preset", index, name });
  });
  return root;
}

/** Every preset of the nodes, depth-first in child order. */
export function presetsDepthFirst(nodes: TreeNode[]): PresetNode[] {
  const out: PresetNode[] = [];
  const walk = (list: TreeNode[]) => {
    for (const n of list) {
      if (n.kind === "preset") out.push(n);
      else walk(n.children);
    }
  };
  walk(nodes);
  return out;
}

/** The folders depth-first with their depth, plus a top-level "User" when there is none. */
export function categoriesOf(tree: TreeNode[]): Category[] {
  const out: Category[] = [];
  const walk = (list: TreeNode[], depth: number) => {
    for (const n of list) {
      if (n.kind === "folder") {
        out.push({ path: n.path, name: n.name, depth });
        walk(n.children, depth + 1);
      }
    }
  };
  walk(tree, 0);
  if (!tree.some((n) => n.kind === "folder" && n.path === "User")) out.push({ path: "User", name: "User", depth: 0 });
  return out;
}

/** The folder node at path, or undefined. */
export function findFolder(tree: TreeNode[], path: string): FolderNode | undefined {
  for (const n of tree) {
    if (n.kind !== "folder") continue;
    if (n.path === path) return n;
    if (path.startsWith(`${n.path}/`)) return findFolder(n.children, path);
  }
  return undefined;
}

/** The deepest folder path of a preset, or "" for a root preset. */
export function folderOfPreset(folders: string[], index: number): string {
  return (folders[index] ?? "").split("/").map((p) => p.trim()).filter((p) => p !== "").join("/");
}

/** The preset a step of the arrows loads: previous (-1) or next (+1) in navigation order. */
export function stepPreset(order: PresetNode[], current: number, step: -1 | 1): number | undefined {
  const q = order.length;
  if (q === 0) return undefined;
  const found = order.findIndex((p) => p.index === current);
  const r = found < 0 ? 0 : found;
  return order[(r + step + q) % q].index;
}

const rowHeight = 22;
/** The browser's list height: between 6 and 18 rows of 22 plus 8 of padding. */
export function listHeight(tree: TreeNode[], categories: Category[]): number {
  const rootPresets = tree.filter((n) => n.kind === "preset").length;
  let largest = 0;
  for (const c of categories) {
    const f = findFolder(tree, c.path);
    const count = (f ? presetsDepthFirst(f.children).length : 0) + (c.path === "User" ? 1 : 0);
    largest = Math.max(largest, count);
  }
  const rows = Math.max(rootPresets + categories.length, largest);
  return Math.min(18 * rowHeight + 8, Math.max(6 * rowHeight + 8, rows * rowHeight + 8));
}
