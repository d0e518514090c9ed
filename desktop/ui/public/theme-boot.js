// Runs before the stylesheet applies, so that the first paint already has
// the theme the user chose; anything but "light" or "dark" follows the system.
(function () {
  try {
    var theme = window.localStorage.getItem("vhb.theme");
    if (theme === "light" || theme === "dark") document.documentElement.setAttribute("data-theme", theme);
  } catch (e) {
    // No storage: the system setting applies.
  }
})();
