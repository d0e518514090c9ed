#pragma once
// A web chat service's own page in a window of its own: a remote site with
// a content manager of its own, so no bridge script and no command handler
// reach it. Plain types only; the work runs on the GTK thread.
#include <boost/system/result.hpp>

#include <string>

namespace vhb::ai {

// Shows the window labelled `label` when it exists (restored and focused),
// otherwise creates it (1100 × 820, at least 480 × 420) on `url`. Closing it
// hides it. Call on the GTK thread.
boost::system::result<void, std::string> open_ai_web_window(const std::string& label, const std::string& url,
                                                            const std::string& title);

// The number of such windows created so far (for the tests' checks).
int ai_web_window_count();

}  // namespace vhb::ai
