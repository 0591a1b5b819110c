// The file list as one JSON document, written area by area in the form of the other commands'
// JSON: members in a fixed order, one entry per line.
#pragma once

#include "inspect/file_list.h"

namespace varnock::inspect {

// {"since": DATE or null, "areas": [AREA, ...], "totals": {"areas", "files", "bytes", "missing"}}
// with each AREA {"area", "name", "path", "files", "bytes", "entries": [ENTRY, ...]} and each
// ENTRY {"record", "name", "date" (null for no date), "size", "counter", "description",
// "long_description" (its lines, or null), "missing"}. Texts are code page 437 as UTF-8 data.
class JsonFileList : public FileListRenderer {
 public:
  explicit JsonFileList(OutputSink& sink) : sink_(sink) {}
  void Begin(const ListHeading& heading) override;
  void Area(const ListedArea& area) override;
  void End(const ListTotals& totals) override;

 private:
  OutputSink& sink_;
  bool first_area_ = true;
  std::string chunk_;
};

}  // namespace varnock::inspect
