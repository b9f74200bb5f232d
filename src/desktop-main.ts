// Entry script; filled in with the bridge.
export {};
