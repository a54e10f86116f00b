#pragma once
// The user's profile: an INI file of [sections] and key=value entries with
// integer values, read with inih and written back atomically (a temporary
// file beside it, then a rename), keeping every other section, key and line.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesto {

class Profile {
 public:
  // <name>.ini in $XDG_CONFIG_HOME, or in ~/.config when that is unset, empty
  // or not an absolute path.
  static std::string DefaultPath(std::string_view name);

  explicit Profile(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  // The entry's value as a decimal integer (leading blanks and a sign
  // allowed, reading stops at the first non-digit, no digits give 0);
  // `fallback` when the file, the section or the key is absent. Section and
  // key names are matched without regard to case.
  int ReadInt(std::string_view section, std::string_view key, int fallback) const;

  // Sets the entries of `section`, adding the section and keys that are
  // missing, and replaces the file in one step. Creates the directory when
  // needed. False with `error` when the file could not be written; the old
  // file is then untouched.
  bool WriteInts(std::string_view section, const std::vector<std::pair<std::string, int>>& entries,
                 std::string& error) const;

 private:
  std::string path_;
};

// The decimal number at the start of `text`, as atoi reads it, held within
// the range of int.
int LeadingInteger(std::string_view text);

}  // namespace kesto
