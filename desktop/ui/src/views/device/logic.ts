// The transfer dock shares the device page's rules and styles, which live
// with the device components now.
export * from "../../components/device/logic";
