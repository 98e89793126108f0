#include "monitor/cleaning/metadata_note.h"

#include <cstdio>

namespace {

// Attribute names are bytes: anything but printable ASCII is shown as \xHH, so a name cannot
// break the console line or pass for GBK text.
void AppendName(std::string* out, const std::string& name) {
  for (unsigned char c : name) {
    if (c > 0x20 && c < 0x7F) {
      out->push_back(static_cast<char>(c));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out->append(escaped);
    }
  }
}

}  // namespace

std::string MetadataNotKeptNote(const plat::MetadataNotKept& notKept) {
  if (notKept.empty()) return {};
  std::string parts;
  auto part = [&parts](const std::string& text) {
    if (!parts.empty()) parts += "；";
    parts += text;
  };
  if (notKept.mode) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(notKept.originalMode & 07777));
    part(std::string("权限 ") + mode);
  }
  if (notKept.accessControlList) part("访问控制列表");
  if (!notKept.attributes.empty()) {
    std::string names = "扩展属性 ";
    for (size_t i = 0; i < notKept.attributes.size(); ++i) {
      if (i > 0) names += "、";
      AppendName(&names, notKept.attributes[i]);
    }
    part(names);
  }
  return "（未能保留：" + parts + "）";
}
