#include "platform/profile.h"

#include <ini.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kesto {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return ".";
}

// mkdir -p, the last components private to the user as XDG asks.
bool MakeDirectories(const std::string& dir, std::string& error) {
  if (dir.empty()) return true;
  std::string partial;
  std::size_t at = 0;
  while (at != std::string::npos) {
    const std::size_t next = dir.find('/', at + 1);
    partial = dir.substr(0, next);
    at = next;
    if (partial.empty() || partial == "/") continue;
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      error = partial + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The section name of a "[name]" line, or nothing.
bool SectionOf(std::string_view line, std::string& name) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[') return false;
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  name = Lower(Trim(line.substr(1, close - 1)));
  return true;
}

// The key of a "key=value" line, or nothing (comments, blanks).
bool KeyOf(std::string_view line, std::string& key) {
  const std::string_view t = Trim(line);
  if (t.empty() || t.front() == ';' || t.front() == '#') return false;
  const std::size_t eq = t.find('=');
  if (eq == std::string_view::npos) return false;
  key = Lower(Trim(t.substr(0, eq)));
  return true;
}

// The file's bytes and permission bits; empty (and `mode` untouched) when it cannot be read.
std::string ReadWhole(const std::string& path, mode_t& mode) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream all;
  all << in.rdbuf();
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  return all.str();
}

// The lines of `text` without their "\n" (a "\r" before it stays).
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

// `lines` with the entries of `section` set: existing keys take their new
// value in place (a repeated key is dropped, so the file keeps one value per
// key), missing keys follow the section's last entry, and a missing section
// is added at the end. Line ends follow the file's first line (CR LF or LF).
std::vector<std::string> MergeEntries(const std::vector<std::string>& lines, std::string_view section,
                                      const std::vector<std::pair<std::string, int>>& entries) {
  const bool crlf = !lines.empty() && !lines.front().empty() && lines.front().back() == '\r';
  const std::string eol = crlf ? "\r" : "";
  const std::string wanted = Lower(section);
  std::vector<bool> written(entries.size(), false);

  std::vector<std::string> out;
  bool in_wanted = false;
  bool wanted_seen = false;
  std::size_t insert_at = std::string::npos;  // after the wanted section's last entry
  for (const std::string& line : lines) {
    std::string name;
    if (SectionOf(line, name)) {
      in_wanted = name == wanted;
      out.push_back(line);
      if (in_wanted && !wanted_seen) {
        wanted_seen = true;
        insert_at = out.size();
      }
      continue;
    }
    std::string key;
    if (in_wanted && KeyOf(line, key)) {
      bool handled = false;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (Lower(entries[i].first) != key) continue;
        handled = true;
        if (!written[i]) {
          written[i] = true;
          out.push_back(entries[i].first + "=" + std::to_string(entries[i].second) + eol);
        }
      }
      if (!handled) out.push_back(line);
      if (insert_at != std::string::npos) insert_at = out.size();
      continue;
    }
    out.push_back(line);
  }
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!written[i]) missing.push_back(entries[i].first + "=" + std::to_string(entries[i].second) + eol);
  if (!wanted_seen) {
    if (!out.empty() && !Trim(out.back()).empty()) out.push_back(eol);
    out.push_back("[" + std::string(section) + "]" + eol);
    out.insert(out.end(), missing.begin(), missing.end());
  } else {
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(insert_at), missing.begin(), missing.end());
  }
  return out;
}

// Replaces `path` by `text` in one step: a temporary file beside it, written,
// given `mode`, synced, then renamed over it. The directory is created when
// needed; on failure the old file is untouched.
bool ReplaceFile(const std::string& path, const std::string& text, mode_t mode, std::string& error) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
  if (!MakeDirectories(dir, error)) return false;
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    error = temp + ": " + std::strerror(errno);
    return false;
  }
  bool ok = WriteAll(fd, text) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  const int saved_errno = errno;
  if (close(fd) != 0 && ok) ok = false;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
  error = path + ": " + std::strerror(ok ? errno : saved_errno);
  unlink(temp.c_str());
  return false;
}

}  // namespace

int LeadingInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == '\v' || text[i] == '\f'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::string Profile::DefaultPath(std::string_view name) {
  std::string dir;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    dir = xdg;
  } else {
    dir = HomeDirectory() + "/.config";
  }
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir + "/" + std::string(name) + ".ini";
}

int Profile::ReadInt(std::string_view section, std::string_view key, int fallback) const {
  struct Lookup {
    std::string section;
    std::string key;
    std::optional<std::string> value;
  } lookup{Lower(section), Lower(key), std::nullopt};
  const auto handler = [](void* user, const char* s, const char* k, const char* v) -> int {
    auto& l = *static_cast<Lookup*>(user);
    if (!l.value && k != nullptr && Lower(s) == l.section && Lower(k) == l.key) l.value = v != nullptr ? v : "";
    return 1;
  };
  // A file that cannot be read is an empty profile; lines that are not
  // entries are passed over.
  (void)ini_parse(path_.c_str(), handler, &lookup);
  if (!lookup.value) return fallback;
  return LeadingInteger(*lookup.value);
}

bool Profile::WriteInts(std::string_view section, const std::vector<std::pair<std::string, int>>& entries,
                        std::string& error) const {
  mode_t mode = 0644;
  const std::string old_text = ReadWhole(path_, mode);
  std::string text;
  for (const std::string& line : MergeEntries(SplitLines(old_text), section, entries)) text += line + "\n";
  return ReplaceFile(path_, text, mode, error);
}

}  // namespace kesto
