// Every view's stylesheet, in the first script and in this order, so that
// the cascade is the same whichever of their scripts has loaded: the views
// whose scripts come after the first page import none of their own.
import "../components/control/control.css";
import "../components/files/files.css";
import "../components/device/device.css";
import "../components/history/history.css";
import "./tools/tools.css";
import "../components/pairing/pairing.css";
import "../components/palette/palette.css";
import "../components/settings/settings.css";
