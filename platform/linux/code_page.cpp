#include "platform/code_page.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>

namespace plat {

namespace {

// UTF-16LE is read and written straight into char16_t storage.
static_assert(std::endian::native == std::endian::little);

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(intptr_t{-1});

// iconv descriptors carry state and may not be shared between threads; opening one costs far
// more than a short conversion, so each thread keeps its own.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != kNoConverter) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Ready for a new text, or kNoConverter when the system has no such conversion.
  iconv_t Fresh() {
    if (cd_ != kNoConverter) iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    return cd_;
  }

 private:
  iconv_t cd_;
};

bool IsGbkLead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
bool IsGbkTrail(unsigned char b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Output buffer of an iconv run that grows on demand.
template <typename String>
class Output {
 public:
  explicit Output(size_t units) : text_(units, typename String::value_type()) {}
  char** Next() { return &next_; }
  size_t* Left() { return &left_; }
  void Grow() {
    const size_t used = Used();
    text_.resize(text_.size() * 2 + 8);
    Reset(used);
  }
  void Put(typename String::value_type unit) {
    if (left_ < sizeof unit) Grow();
    const size_t used = Used();
    text_[used / sizeof unit] = unit;
    Reset(used + sizeof unit);
  }
  String Take() {
    text_.resize(Used() / sizeof(typename String::value_type));
    return std::move(text_);
  }

 private:
  size_t Used() { return static_cast<size_t>(next_ - Begin()); }
  char* Begin() { return reinterpret_cast<char*>(text_.data()); }
  void Reset(size_t used) {
    next_ = Begin() + used;
    left_ = text_.size() * sizeof(typename String::value_type) - used;
  }

  String text_;
  char* next_ = Begin();
  size_t left_ = text_.size() * sizeof(typename String::value_type);
};

// Runs the conversion, calling `replace` at each sequence iconv refuses; it writes a stand-in
// and returns how many input bytes the bad sequence takes. Input goes in slices: after a refusal
// glibc re-reads what it had converted ahead in the same call, so one long slice would make a
// text full of unmappable characters cost quadratic time.
template <typename String, typename Replace>
String Convert(iconv_t cd, const char* data, size_t size, size_t initialUnits, Replace replace) {
  constexpr size_t kSlice = 512;
  Output<String> out(initialUnits);
  char* in = const_cast<char*>(data);
  size_t inLeft = size;
  while (inLeft > 0) {
    if (cd != kNoConverter) {
      const size_t slice = std::min(inLeft, kSlice);
      size_t sliceLeft = slice;
      const size_t result = iconv(cd, &in, &sliceLeft, out.Next(), out.Left());
      const int error = errno;
      inLeft -= slice - sliceLeft;
      if (result != static_cast<size_t>(-1)) continue;
      if (error == E2BIG) {
        out.Grow();
        continue;
      }
      // A character cut by the end of the slice is whole in the next one.
      if (error == EINVAL && sliceLeft < inLeft) continue;
    }
    const size_t skip = replace(in, inLeft, &out);
    in += skip;
    inLeft -= skip;
  }
  return out.Take();
}

}  // namespace

std::u16string GbkToWide(std::string_view gbk) {
  bool ascii = true;
  for (char c : gbk) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::u16string(gbk.begin(), gbk.end());

  thread_local Converter converter("UTF-16LE", "CP936");
  // GBK never needs more UTF-16 units than bytes.
  return Convert<std::u16string>(
      converter.Fresh(), gbk.data(), gbk.size(), gbk.size(),
      [](const char* at, size_t left, Output<std::u16string>* out) -> size_t {
        // A lead byte with a byte from the trail range is one (unassigned) character; otherwise
        // only the lead is bad and the next byte is read anew.
        const auto lead = static_cast<unsigned char>(at[0]);
        out->Put(lead < 0x80 ? static_cast<char16_t>(lead) : u'\uFFFD');
        return IsGbkLead(lead) && left >= 2 && IsGbkTrail(static_cast<unsigned char>(at[1])) ? 2
                                                                                            : 1;
      });
}

std::string WideToGbk(std::u16string_view wide) {
  bool ascii = true;
  for (char16_t c : wide) ascii = ascii && c < 0x80;
  if (ascii) return std::string(wide.begin(), wide.end());

  thread_local Converter converter("CP936", "UTF-16LE");
  // At most two bytes per unit.
  return Convert<std::string>(
      converter.Fresh(), reinterpret_cast<const char*>(wide.data()),
      wide.size() * sizeof(char16_t), wide.size() * 2,
      [](const char* at, size_t left, Output<std::string>* out) -> size_t {
        // No GBK form (or a lone surrogate): one "?" for the whole character.
        const auto* unit = reinterpret_cast<const char16_t*>(at);
        const bool pair = left >= 4 && IsHighSurrogate(unit[0]) && IsLowSurrogate(unit[1]);
        out->Put(unit[0] < 0x80 ? static_cast<char>(unit[0]) : '?');
        return (pair ? 2 : 1) * sizeof(char16_t);
      });
}

}  // namespace plat
