/*
 * Maps each wire type of a registry field to a short fixed name.
 */
#include "protocol/message_rules.h"

namespace kesto {

std::string_view FieldTypeName(FieldType type) {
  switch (type) {
    case FieldType::I32: return "i32";
    case FieldType::I16: return "i16";
    case FieldType::F32: return "f32";
    case FieldType::F64: return "f64";
    case FieldType::Text16: return "wchar";
    case FieldType::Version3: return "version";
    case FieldType::RecordIndex: return "index";
    case FieldType::Reserved: return "bytes";
  }
  // Reached only by a value outside the enumerators, since each has its case.
  return "?";
}

}  // namespace kesto
