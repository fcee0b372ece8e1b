// The preset box in the header and its two-column browser of factory and user presets.
import { Check } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import {
  cleanPresetName, hostPresent, initValue, openPopup, refreshUserPresets, removeUserPreset, saveUserPreset, useSyncedValue,
  useUserPresets,
} from "../bridge";
import { colours, textStyle, useHoverHelp } from "../kit";
import { PresetScrollbar } from "./PresetScrollbar";
import {
  buildTree, categoriesOf, findFolder, folderOfPreset, listHeight, presetsDepthFirst, stepPreset, type PresetNode,
} from "./presetTree";

const box = { left: 399.8, top: 36.6, width: 193.4, height: 24.9 };
const nbsp12 = "\u00a0".repeat(12);
type Prompt = { kind: "none" } | { kind: "add" } | { kind: "remove"; name: string };

const strList = (v: unknown): string[] => (Array.isArray(v) ? v.map((x) => String(x)) : []);
const intOf = (v: unknown): number | undefined => (typeof v === "number" && Number.isInteger(v) ? v : undefined);

/** The preset box: previous, name (opens the browser), next. */
export function PresetBox() {
  const factoryNames = useMemo(() => strList(initValue("presetNames")), []);
  const factoryFolders = useMemo(() => strList(initValue("presetFolders")), []);
  const user = useUserPresets();
  const [index, setIndex] = useSyncedValue<number>("loadPreset", "presetIndex", 0, "presetChanged", [
    { eventId: "uiState", pick: (p) => intOf((p as { presetIndex?: unknown } | null)?.presetIndex) },
    { eventId: "userPresetsChanged", pick: (p) => intOf((p as { presetIndex?: unknown } | null)?.presetIndex) },
  ]);
  const names = useMemo(() => [...factoryNames, ...user.names], [factoryNames, user.names]);
  const folders = useMemo(() => [...factoryFolders.slice(0, factoryNames.length), ...user.names.map(() => "User")], [factoryFolders, factoryNames.length, user.names]);
  const tree = useMemo(() => buildTree(names, folders), [names, folders]);
  const order = useMemo(() => presetsDepthFirst(tree), [tree]);
  const [open, setOpen] = useState(false);
  const help = useHoverHelp();
  const root = useRef<HTMLDivElement>(null);
  const nameBox = useRef<HTMLButtonElement>(null);
  const nameText = useRef<HTMLSpanElement>(null);
  const [fit, setFit] = useState({ scale: 1, maxWidth: 0 });
  const shown = names[index] ?? "—";

  useLayoutEffect(() => {
    const measure = () => {
      const b = nameBox.current;
      const t = nameText.current;
      if (!b || !t) return;
      const avail = b.clientWidth - 8;
      const w = t.scrollWidth;
      // Scaled down to fit, not below 0.6; what still does not fit ends in an ellipsis.
      const scale = w > avail && w > 0 ? Math.max(0.6, avail / w) : 1;
      setFit({ scale, maxWidth: Math.max(0, avail / scale) });
    };
    measure();
    void document.fonts?.ready.then(measure);
  }, [shown]);

  useEffect(() => {
    if (!open) return;
    const close = openPopup();
    const onDown = (e: PointerEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      // Escape in the save prompt closes only the prompt; its own handler sees it.
      if (e.key !== "Escape" || (e.target as Element | null)?.closest?.("[data-preset-prompt]")) return;
      e.stopPropagation();
      setOpen(false);
    };
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("keydown", onKey, true);
      close();
    };
  }, [open]);

  const boxStyle = {
    position: "absolute", left: box.left, top: box.top, width: box.width, height: box.height, borderRadius: 9, boxSizing: "border-box",
    background: colours.cardBlack, border: `1px solid ${colours.lineGrey}`, zIndex: 30,
    ...textStyle, color: colours.accent, textTransform: "uppercase", display: "flex", alignItems: "center",
  } as const;
  const entry = { label: "PRESET", description: "CHOOSE A PRESET - THE ARROWS STEP THROUGH THEM" };

  if (factoryNames.length === 0) {
    return (
      <div data-ov-control="preset" style={{ ...boxStyle, justifyContent: "center" }}>
        {`<${nbsp12}DEFAULT${nbsp12}>`}
      </div>
    );
  }

  const step = (s: -1 | 1) => {
    const next = stepPreset(order, index, s);
    if (next !== undefined) setIndex(next);
  };
  const arrow = { ...textStyle, letterSpacing: 0, color: colours.accent, background: "none", border: 0, padding: "0 14px", height: "100%", cursor: "pointer" } as const;

  return (
    <div ref={root} data-ov-control="preset" style={boxStyle}
      onPointerEnter={() => help.show(entry)} onPointerLeave={() => help.clear(entry)}>
      <button type="button" data-ov-control="preset-prev" aria-label="Previous preset" style={arrow} onClick={() => step(-1)}>
        <span style={{ position: "relative", top: "-0.0798em" }}>&lt;</span>
      </button>
      <button ref={nameBox} type="button" data-ov-control="preset-name" aria-expanded={open} aria-label={shown} onClick={() => setOpen(!open)}
        style={{ ...textStyle, color: colours.accent, textTransform: "uppercase", flex: 1, minWidth: 0, height: "100%", background: "none", border: 0, padding: 0, cursor: "pointer", overflow: "hidden", position: "relative" }}>
        {/* Centred on the button whatever its width: a button lays out content wider than itself from its left edge. */}
        <span ref={nameText} style={{ position: "absolute", left: "50%", top: "50%", transform: `translate(-50%, -50%) scale(${fit.scale})`,
          whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis", maxWidth: fit.maxWidth || undefined }}>{shown}</span>
      </button>
      <button type="button" data-ov-control="preset-next" aria-label="Next preset" style={arrow} onClick={() => step(1)}>
        <span style={{ position: "relative", top: "-0.0798em" }}>&gt;</span>
      </button>
      {open && (
        <PresetBrowser tree={tree} folders={folders} index={index} userNames={user.names}
          onLoad={(i) => { setIndex(i); setOpen(false); }} />
      )}
    </div>
  );
}

interface BrowserProps {
  tree: ReturnType<typeof buildTree>;
  folders: string[];
  index: number;
  userNames: string[];
  onLoad(i: number): void;
}

const rowH = 22;

function PresetBrowser({ tree, folders, index, userNames, onLoad }: BrowserProps) {
  const categories = useMemo(() => categoriesOf(tree), [tree]);
  const height = listHeight(tree, categories);
  const rootPresets = tree.filter((n): n is PresetNode => n.kind === "preset");
  const currentFolder = folderOfPreset(folders, index);
  const [selected, setSelected] = useState<string>(() => currentFolder || categories[0]?.path || "");
  const [prompt, setPrompt] = useState<Prompt>({ kind: "none" });
  const [hoverRow, setHoverRow] = useState<string | undefined>(undefined);
  const catCol = useRef<HTMLDivElement>(null);
  const presetCol = useRef<HTMLDivElement>(null);

  useEffect(() => {
    refreshUserPresets();
    const frame = requestAnimationFrame(() => {
      const into = (col: HTMLDivElement | null, sel: string) => col?.querySelector<HTMLElement>(sel)?.scrollIntoView({ block: "nearest" });
      into(catCol.current, currentFolder ? `[data-category="${CSS.escape(currentFolder)}"]` : `[data-preset-row="${index}"]`);
      into(presetCol.current, `[data-preset-row="${index}"]`);
    });
    return () => cancelAnimationFrame(frame);
  }, []);

  useEffect(() => {
    presetCol.current?.scrollTo({ top: 0 });
    setPrompt({ kind: "none" });
  }, [selected]);

  const folder = findFolder(tree, selected);
  const presets = folder ? presetsDepthFirst(folder.children) : [];
  const isUser = selected === "User";
  const row = (key: string, on: boolean, hover: boolean) => ({
    height: rowH, lineHeight: `${rowH}px`, background: on ? "rgba(255,255,255,0.06)" : hover ? `rgba(255,255,255,${key.startsWith("p") ? 0.1 : 0.04})` : "transparent",
    color: on ? colours.accent : colours.textGrey, cursor: "pointer", whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis",
  } as const);

  return (
    <div data-ov-control="preset-browser" role="dialog" aria-label="Presets" onPointerDown={(e) => e.stopPropagation()}
      // The list height is the columns' own; the 1-pixel border goes around it.
      style={{ position: "absolute", top: box.height + 4 - 1, left: box.width / 2 - 190 - 1, width: 380, height: height + 2, display: "flex",
        ...textStyle, textTransform: "uppercase", background: colours.cardBlack, border: `1px solid ${colours.lineGrey}`, borderRadius: 6,
        boxShadow: "0 24px 60px rgba(0,0,0,0.6)", zIndex: 40, overflow: "hidden", boxSizing: "border-box" }}>
      <div style={{ position: "relative", width: 165, height: "100%", borderRight: `1px solid ${colours.lineGrey}`, boxSizing: "border-box" }}>
        <div ref={catCol} className="nb-scroll" style={{ height: "100%", overflowY: "auto", padding: "4px 10px 4px 0", boxSizing: "border-box" }}>
          {rootPresets.map((p) => (
            <div key={p.index} data-preset-row={p.index} data-ov-control="preset-row" onClick={() => onLoad(p.index)}
              onPointerEnter={() => setHoverRow(`r${p.index}`)} onPointerLeave={() => setHoverRow(undefined)}
              style={{ ...row("r", p.index === index, hoverRow === `r${p.index}`), paddingLeft: 8 }}>{p.name}</div>
          ))}
          {categories.map((c) => (
            <div key={c.path} data-category={c.path} data-ov-control="preset-category" onClick={() => setSelected(c.path)}
              onPointerEnter={() => { if (prompt.kind === "none") setSelected(c.path); }}
              style={{ height: rowH, lineHeight: `${rowH}px`, paddingLeft: 8 + 10 * c.depth, cursor: "pointer", whiteSpace: "nowrap",
                background: c.path === selected ? "rgba(255,255,255,0.06)" : "transparent", color: c.path === selected ? colours.ivory : colours.textGrey }}>
              {c.name}
            </div>
          ))}
        </div>
        <PresetScrollbar target={catCol} revision={categories.length} />
      </div>
      <div style={{ position: "relative", width: 215, height: "100%" }}>
        <div ref={presetCol} data-preset-column="" className="nb-scroll" style={{ height: "100%", overflowY: "auto", padding: "4px 10px 4px 0", boxSizing: "border-box" }}>
          {isUser && <PromptArea prompt={prompt} setPrompt={setPrompt} userNames={userNames} />}
          {!(isUser && prompt.kind !== "none") && presets.map((p) => (
            <div key={p.index} data-preset-row={p.index} data-ov-control="preset-row" onClick={() => onLoad(p.index)}
              onPointerEnter={() => setHoverRow(`p${p.index}`)} onPointerLeave={() => setHoverRow(undefined)}
              style={{ ...row("p", p.index === index, hoverRow === `p${p.index}`), display: "flex", alignItems: "center", gap: 6, paddingLeft: 8 }}>
              <Check size={12} strokeWidth={2} style={{ flex: "none", visibility: p.index === index ? "visible" : "hidden" }} />
              <span style={{ flex: 1, minWidth: 0, overflow: "hidden", textOverflow: "ellipsis" }}>{p.name}</span>
              {isUser && (
                <button type="button" title="Remove" aria-label={`Remove ${p.name}`} data-ov-control="user-preset-remove"
                  onClick={(e) => { e.stopPropagation(); setPrompt({ kind: "remove", name: p.name }); }}
                  style={{ ...textStyle, background: "none", border: 0, padding: "0 4px", color: colours.textGrey, cursor: "pointer" }}>×</button>
              )}
            </div>
          ))}
        </div>
        <PresetScrollbar target={presetCol} revision={`${selected}|${presets.length}|${prompt.kind}`} />
      </div>
    </div>
  );
}

function PromptArea({ prompt, setPrompt, userNames }: { prompt: Prompt; setPrompt(p: Prompt): void; userNames: string[] }) {
  const [text, setText] = useState("");
  const [refused, setRefused] = useState<string | undefined>(undefined);
  const saving = useRef<{ name: string; names: string[] } | undefined>(undefined);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (prompt.kind === "add") {
      setText("");
      setRefused(undefined);
      saving.current = undefined;
      input.current?.focus();
    }
  }, [prompt.kind]);
  // The host answers every save with the user list: the name in it is saved, a name missing was refused.
  useEffect(() => {
    const s = saving.current;
    if (!s || userNames === s.names) return;
    saving.current = undefined;
    if (userNames.some((n) => n.toLowerCase() === s.name.toLowerCase())) setPrompt({ kind: "none" });
    else setRefused(s.name);
  }, [userNames]);
  const word = (label: string, control: string, colour: string, onClick: () => void) => (
    <button type="button" data-ov-control={control} onClick={onClick}
      style={{ ...textStyle, background: "none", border: 0, padding: 0, cursor: "pointer", color: colour }}>{label}</button>
  );
  const pad = { padding: "4px 8px" };

  if (prompt.kind === "none") {
    return (
      <div data-ov-control="user-preset-add" role="button" onClick={() => setPrompt({ kind: "add" })}
        style={{ height: rowH, lineHeight: `${rowH}px`, paddingLeft: 8, color: colours.accent, cursor: "pointer", display: "flex", gap: 8 }}>
        <span>+</span><span>ADD PRESET</span>
      </div>
    );
  }
  if (prompt.kind === "remove") {
    return (
      <div style={pad}>
        <div data-ov-control="user-preset-remove-prompt" style={{ color: colours.ivory, display: "flex", whiteSpace: "nowrap", marginBottom: 8 }}>
          <span style={{ flex: "none" }}>REMOVE “</span>
          <span style={{ minWidth: 0, overflow: "hidden", textOverflow: "ellipsis" }}>{prompt.name}</span>
          <span style={{ flex: "none" }}>”?</span>
        </div>
        <div style={{ display: "flex", gap: 14 }}>
          {word("REMOVE", "user-preset-remove-yes", colours.accent, () => { removeUserPreset(prompt.name); setPrompt({ kind: "none" }); })}
          {word("CANCEL", "user-preset-remove-no", colours.textGrey, () => setPrompt({ kind: "none" }))}
        </div>
      </div>
    );
  }
  const cleaned = cleanPresetName(text);
  const existing = userNames.find((n) => n.toLowerCase() === cleaned.toLowerCase() && cleaned !== "");
  const hint = refused !== undefined ? `NOT SAVED “${refused}”`
    : existing !== undefined ? `REPLACES “${existing}”` : cleaned !== "" && cleaned !== text ? `SAVES AS “${cleaned}”` : "";
  const save = () => {
    if (cleaned === "") return;
    saveUserPreset(cleaned);
    if (!hostPresent) {
      setPrompt({ kind: "none" });
      return;
    }
    saving.current = { name: cleaned, names: userNames };
    setRefused(undefined);
  };
  return (
    <div style={pad} data-preset-prompt="" onKeyDown={(e) => e.stopPropagation()}>
      <div style={{ color: colours.ivory, marginBottom: 6 }}>SAVE THE CURRENT SOUND AS</div>
      <input ref={input} value={text} maxLength={48} spellCheck={false} placeholder="PRESET NAME" data-ov-control="user-preset-name"
        onChange={(e) => { setText(e.target.value); setRefused(undefined); }}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Enter") save();
          else if (e.key === "Escape") setPrompt({ kind: "none" });
        }}
        style={{ ...textStyle, width: "100%", height: 22, boxSizing: "border-box", background: colours.cardBlack, border: `1px solid ${colours.lineGrey}`,
          color: colours.ivory, textTransform: "uppercase", padding: "0 6px", outline: "none", borderRadius: 3 }} />
      <div data-ov-control="user-preset-hint" data-refused={refused !== undefined ? "" : undefined}
        style={{ color: refused !== undefined ? colours.rose : colours.textGrey, height: 16, lineHeight: "16px", marginTop: 4, visibility: hint ? "visible" : "hidden", overflow: "hidden", textOverflow: "ellipsis" }}>{hint || "-"}</div>
      <div style={{ display: "flex", gap: 14, marginTop: 4 }}>
        {word("SAVE", "user-preset-save", cleaned !== "" ? colours.accent : colours.lineGrey, save)}
        {word("CANCEL", "user-preset-cancel", colours.textGrey, () => setPrompt({ kind: "none" }))}
      </div>
    </div>
  );
}

