// The building blocks every view uses.
export * from "./format";
export * from "./icons";
export * from "./Modal";
export * from "./focus";
export * from "./hooks";
export * from "./bits";
export * from "./theme";
export * from "./LanguagePicker";
export * from "./site";
export * from "./transfer-name";
export * from "./bidi";
export * from "./failure";
export * from "./status";
export * from "./images";
export * from "./below-fold";
