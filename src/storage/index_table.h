// The catalog's three indexes: the data-file field each key is taken from,
// the key length, the digits of the file name and the key expression written
// into the file's header. Their order (catalog number, title, artist) is the
// order the indexes are opened, closed, keyed and named in.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "storage/codec.h"
#include "storage/layout.h"

namespace vellora::storage {

struct CatalogIndex {
  Field field;  // the whole data-file field
  int keyLength;
  std::string_view digits;      // put at the end of the index file name
  std::string_view expression;  // stored in the index file's header
  // The bytes of a record the key is made of: the field's first keyLength.
  constexpr Field keyField() const { return {field.offset, keyLength}; }
};

namespace index_id {
constexpr int kCatalogNumber = 0, kTitle = 1, kArtist = 2;
constexpr int kCount = 3;
}  // namespace index_id

inline constexpr std::array<CatalogIndex, index_id::kCount> kCatalogIndexes = {{
    {catalog::kCatalogNumber, 8, "01", "CATALOG NUMBER"},
    {catalog::kTitle, 20, "02", "TITLE"},
    {catalog::kArtist, 20, "03", "ARTIST"},
}};

static_assert(kCatalogIndexes[index_id::kCatalogNumber].keyLength <=
                      catalog::kCatalogNumber.width &&
                  kCatalogIndexes[index_id::kTitle].keyLength <= catalog::kTitle.width &&
                  kCatalogIndexes[index_id::kArtist].keyLength <= catalog::kArtist.width,
              "an index key is longer than its field");

// The key of an index made from a field's text: cut to the key length and
// blank-padded to it.
inline std::string KeyOf(const CatalogIndex& index, std::string_view fieldText) {
  std::string k(fieldText.substr(0, static_cast<size_t>(index.keyLength)));
  k.resize(static_cast<size_t>(index.keyLength), ' ');
  return k;
}

// The key of an index in a data-file record, as stored.
inline std::string KeyOf(const CatalogIndex& index, std::span<const uint8_t> record) {
  return std::string(TextView(record, index.keyField()));
}

}  // namespace vellora::storage
