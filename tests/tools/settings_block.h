#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The generated settings block of a document: the lines between a begin and an end marker line,
// which must be the rendering of the settings table for the document's kind.

struct SettingsDocumentKind {
  std::string_view name;
  std::string_view beginMarker;
  std::string_view endMarker;
  std::vector<std::string> (*render)();
};

// Markdown, roff and ini, told apart by their begin markers.
std::span<const SettingsDocumentKind> SettingsDocumentKinds();

enum class BlockVerdict { kSame, kDiffers, kError };

struct BlockComparison {
  BlockVerdict verdict = BlockVerdict::kError;
  // For kDiffers and kError: what to tell the reader, naming `path` and a line number.
  std::string message;
  // For kSame and kDiffers: the whole text with the block as the table renders it.
  std::string updated;
};

// Finds the one marked block of `text` (the contents of the file at `path`) and compares it with
// the rendering, line ends included; the rendering takes the line end of the begin marker.
BlockComparison CompareSettingsBlock(std::string_view path, std::string_view text);
