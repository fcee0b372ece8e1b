// The channel monitor as the page knows it: mute and solo lists of speaker abbreviations.
// The host stores what the page sends and never echoes it, so this store lives for the page.
import { emit, initValue, listen, Store } from "../bridge";
import { parseMonitor, toggleMute as withMute, toggleSolo as withSolo, type MonitorState } from "./surroundModel";

export const monitorStore = new Store<MonitorState>(parseMonitor(initValue("channelMonitor")));
listen("channelMonitor", (p) => monitorStore.set(parseMonitor(p)));

function send(next: MonitorState) {
  emit("setChannelMonitor", { mute: next.mute, solo: next.solo });
  monitorStore.set(next);
}

export const toggleMute = (abbr: string): void => send(withMute(monitorStore.get(), abbr));
export const toggleSolo = (abbr: string): void => send(withSolo(monitorStore.get(), abbr));
export { isAudible } from "./surroundModel";
