import { useSyncExternalStore } from "react";

/** A value with subscribers; components read it through useStore. */
export class Store<T> {
  private value: T;
  private readonly subscribers = new Set<() => void>();
  constructor(initial: T) {
    this.value = initial;
  }
  /** The current value. */
  get = (): T => this.value;
  /** Replaces the value and tells every subscriber. */
  set = (next: T): void => {
    this.value = next;
    for (const s of [...this.subscribers]) s();
  };
  /** Adds a subscriber; returns its remover. */
  subscribe = (fn: () => void): (() => void) => {
    this.subscribers.add(fn);
    return () => {
      this.subscribers.delete(fn);
    };
  };
}

/** Re-renders the caller whenever the store changes. */
export function useStore<T>(store: Store<T>): T {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}
