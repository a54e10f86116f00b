#pragma once
// Text made from a flow's addresses (the network lines, the JSON lines'
// endpoints), kept for the last two flows seen: the two directions of a
// conversation are formatted once, not for every frame.
#include <cstddef>

#include "capture/flow_table.h"
#include "render/text_format.h"

namespace kesto {

class RecentFlowText {
 public:
  // The text of `flow` in `to_server` direction; `make(out)` fills it the
  // first time, and again after two other flows were asked for.
  template <typename Make>
  const TextBuffer& Get(const FlowKey& flow, bool to_server, Make&& make) {
    for (std::size_t i : {last_, 1 - last_}) {
      Entry& cached = entries_[i];
      if (cached.used && cached.to_server == to_server && cached.flow == flow) {
        last_ = i;
        return cached.text;
      }
    }
    // Replace the one used less recently.
    last_ = 1 - last_;
    Entry& entry = entries_[last_];
    entry.used = true;
    entry.flow = flow;
    entry.to_server = to_server;
    entry.text.clear();
    make(entry.text);
    return entry.text;
  }

 private:
  struct Entry {
    FlowKey flow{};
    bool to_server = false;
    bool used = false;
    TextBuffer text;
  };
  Entry entries_[2];
  std::size_t last_ = 0;
};

}  // namespace kesto
