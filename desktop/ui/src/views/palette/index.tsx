// What the window does with files dropped onto it.
export { DropLayer } from "./DropLayer";
