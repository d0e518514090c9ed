// Every page's stylesheet, in the first script and in this order, so that
// the cascade is the same whichever of their scripts has loaded: the pages
// whose scripts come after the first page import none of their own.
import "./control/control.css";
import "./files/files.css";
import "./device/device.css";
import "./history/history.css";
import "./tools/tools.css";
import "./pairing/pairing.css";
import "./palette/palette.css";
import "./settings/settings.css";
