/*
 * Forwards each segment to the text sink before adding its dot, which needs network_info on and a
 * log present.
 */
#include "app/progress_dots.h"

namespace kesto {

void DotLine::Dot() {
  output_.Console(".");
  if (++count_ > 40) {
    count_ = 0;
    output_.Console("\r\n");
  }
}

void ProgressDots::OnSegment(const MessageContext& context, const TcpSegment& segment) {
  text_.OnSegment(context, segment);
  if (switches_.network_info && output_.log() != nullptr) line_.Dot();
}

}  // namespace kesto
