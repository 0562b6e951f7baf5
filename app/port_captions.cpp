/*
 * Builds the texts of the port buttons, where '&' marks the accelerator key. ButtonCaptions picks
 * out the named buttons, has PortCaptions mark them, and puts the results back in button order.
 */
#include "app/port_captions.h"

namespace isp::app {

std::vector<std::string> PortCaptions(const std::vector<std::string>& sortedNames) {
  std::string available = "1234567890";
  std::vector<std::string> captions;
  captions.reserve(sortedNames.size());
  for (const auto& name : sortedNames) {
    std::string caption = name;
    // Free digits are tried in the order 1 to 9, then 0: COM1, COM10 give COM&1, COM1&0. A name
    // without a free digit stays unmarked.
    for (std::size_t d = 0; d < available.size(); ++d) {
      const auto at = caption.find(available[d]);
      if (at == std::string::npos) continue;
      caption.insert(at, 1, '&');
      available.erase(d, 1);
      break;
    }
    captions.push_back(std::move(caption));
  }
  return captions;
}

std::vector<std::string> ButtonCaptions(const std::vector<components::PortButton>& buttons) {
  std::vector<std::string> names;
  for (const auto& button : buttons)
    if (!button.name.empty()) names.push_back(button.name);
  std::vector<std::string> named = PortCaptions(names);
  std::vector<std::string> captions;
  std::size_t next = 0;
  for (const auto& button : buttons)
    captions.push_back(button.name.empty() ? "&none" : named[next++]);
  return captions;
}

}  // namespace isp::app
