// What the web page's tests share: a directory of catalogs built from
// seeds, the page written through the library or the command line, and
// the JSON data block read back out of a page.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "harness/catalog_seed.h"
#include "harness/processes.h"
#include "storage/layout.h"
#include "toolbox/catalogs.h"
#include "toolbox/html_export.h"

namespace vellora::test {

namespace html {

namespace fs = std::filesystem;
using Json = nlohmann::json;

inline const std::string kUtility = VELLORA_BUILD_DIR "/utility";

inline std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Catalogs side by side in one directory; the first added is the one the
// settings file names.
struct Shelf {
  TempDir dir;
  PathResolver paths{dir.path.string()};
  bool first = true;

  // The catalog NAME at a level, with its entries; a seed of status 0
  // without a title was never saved (all zero bytes), and `control` puts
  // custom labels and the like into its control file.
  void Add(const std::string& name, int level, std::vector<EntrySeed> entries,
           std::vector<Patch> control = {}) {
    CatalogSeed c;
    c.catalogFile = name + ".DAT";
    c.level = level;
    c.entries = std::move(entries);
    c.controlRecords = 15;
    c.controlPatches = std::move(control);
    if (first) c.settings = SettingsSeed{.catalogFileName = c.catalogFile};
    first = false;
    c.WriteTo(dir.path);
    Bytes data = c.DataFile();
    for (size_t i = 0; i < c.entries.size(); ++i)
      if (c.entries[i].status == storage::status::kNone && c.entries[i].title.empty())
        std::fill_n(data.begin() + std::ptrdiff_t(i * storage::catalog::kRecordLength),
                    storage::catalog::kRecordLength, 0);
    WriteBytes(dir.path / c.catalogFile, data);
  }

  // The page of the catalogs named as the catalog-name prompt takes them
  // (none: the current one), as the library writes it.
  std::string Page(const std::vector<std::string>& names = {}, toolbox::HtmlOptions options = {},
                   toolbox::HtmlReport* report = nullptr) const {
    std::vector<toolbox::Catalog> catalogs;
    if (names.empty()) catalogs.push_back(toolbox::OpenCurrentCatalog(paths));
    for (const std::string& n : names)
      catalogs.push_back(toolbox::OpenNamedCatalog(paths, toolbox::CatalogFileNameOf(n).value()));
    if (!options.written) options.written = 1700000000;
    std::string out;
    toolbox::HtmlReport r =
        toolbox::ExportHtml(catalogs, options, [&](std::string_view p) { out.append(p); });
    if (report) *report = r;
    return out;
  }
  fs::path WritePage(const std::string& file, const std::vector<std::string>& names = {},
                     toolbox::HtmlOptions options = {}) const {
    fs::path p = dir.path / file;
    std::ofstream(p, std::ios::binary) << Page(names, options);
    return p;
  }

  ToolResult Run(std::vector<std::string> args, bool withErrors = true) const {
    args.insert(args.begin(), {kUtility, "--dir", dir.path.string()});
    return RunTool(args, withErrors);
  }
};

// The text of the page's data block, and the same parsed.
inline std::string DataText(const std::string& page) {
  const std::string open = "<script id=\"catalog-data\" type=\"application/json\">";
  size_t from = page.find(open);
  if (from == std::string::npos) return {};
  from += open.size();
  return page.substr(from, page.find("</script>", from) - from);
}
inline Json Data(const std::string& page) { return Json::parse(DataText(page)); }

// The rows of the data block, each as a list of its items.
inline std::vector<Json> Rows(const Json& data) {
  std::vector<Json> rows;
  const size_t stride = data["stride"];
  const Json& all = data["rows"];
  for (size_t i = 0; i + stride <= all.size(); i += stride)
    rows.emplace_back(Json(std::vector<Json>(all.begin() + i, all.begin() + i + stride)));
  return rows;
}

}  // namespace html
}  // namespace vellora::test
