import { backend, initialisationData } from "./juce";

type Handler = (payload: unknown) => void;

// One backend listener per event id; page handlers live in our own sets, so removal works
// whatever the backend's own removal does.
const handlers = new Map<string, Set<Handler>>();

/** Sends an event to the host; does nothing without a backend. */
export function emit(eventId: string, payload: unknown): void {
  backend()?.emitEvent(eventId, payload);
}

/** Registers a handler for a host event; returns its remover, or nothing without a backend. */
export function listen(eventId: string, handler: Handler): (() => void) | undefined {
  const b = backend();
  if (!b) return undefined;
  let set = handlers.get(eventId);
  if (!set) {
    const created = new Set<Handler>();
    set = created;
    handlers.set(eventId, created);
    b.addEventListener(eventId, (payload) => {
      for (const h of [...created]) h(payload);
    });
  }
  set.add(handler);
  return () => {
    set.delete(handler);
  };
}

/** The initialisation entry for key: the first element of a one-element list, else the value itself. */
export function initValue(key: string): unknown {
  const data = initialisationData();
  if (!Object.prototype.hasOwnProperty.call(data, key)) return undefined;
  const v = data[key];
  if (Array.isArray(v)) return v.length >= 1 ? v[0] : v;
  return v;
}

let indices: Record<string, unknown> | undefined;

/** The host parameter index of id, or -1. */
export function paramIndex(id: string): number {
  if (indices === undefined) {
    const v = initValue("paramIndices");
    indices = v !== null && typeof v === "object" ? (v as Record<string, unknown>) : {};
  }
  const n = indices[id];
  return typeof n === "number" && Number.isFinite(n) ? n : -1;
}

/** The "controlparameterindex" attribute for a control that edits id, or none. */
export function controlIndexAttrs(id: string): { controlparameterindex?: string } {
  const i = paramIndex(id);
  return i >= 0 ? { controlparameterindex: String(i) } : {};
}
