// The records the back end replies with and the app keeps: the floor every
// other folder stands on.
export * from "./node";
export type * from "./app";
export type * from "./ai";
