#include "app/progress_dots.h"

namespace kesto {

void ProgressDots::OnSegment(const MessageContext& context, const TcpSegment& segment) {
  text_.OnSegment(context, segment);
  if (settings_.network_info == 0 || output_.log() == nullptr) return;
  output_.Console(".");
  if (++settings_.dot_count > 40) {
    settings_.dot_count = 0;
    output_.Console("\r\n");
  }
}

}  // namespace kesto
