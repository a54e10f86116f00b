#include "protocol/walk.h"

namespace kesto {
namespace {

class Bounds : public FieldWalker<Bounds> {
 public:
  using FieldWalker::FieldWalker;
  void Field(const FieldSite&) {}
};

}  // namespace

bool EndsShort(const MessageShape& shape, const Reader& message) {
  if (!shape.listed) return false;
  Bounds bounds(&message);
  Walk(shape, bounds);
  return bounds.ends_short();
}

}  // namespace kesto
