// What the operator console puts on the output: slides, each one passage (a
// verse, or the verses of a range together) with its reference, read apart
// from the query window's results; and the roteiro (service order) file.
#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "app/BibleReference.h"

namespace vl {

struct TSlide {
  TBibleReference Ref;
  QString Reference;  // "1 Coríntios 13:4-7"
  QString Text;       // one verse's text; several verses each after its number
  bool operator==(const TSlide&) const = default;
};

// The slide of a reference, read through DM.RudQuerySlide; nothing when it
// names no verse.
std::optional<TSlide> SlideOf(const TBibleReference& ref);

// A roteiro file: UTF-8, one reference per line as ReferenceText writes it.
// Both raise Exception with the file's name when it cannot be written or
// read, or when a line is not a reference.
void SaveRoteiro(const QString& path, const std::vector<TBibleReference>& refs);
std::vector<TBibleReference> LoadRoteiro(const QString& path);

}  // namespace vl
