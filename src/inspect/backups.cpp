/*
 * Reads the runs of a backup folder through platform::ReadBackupFolder and appends them to the
 * caller's text, either as one JSON document or as a line for each run with its files indented
 * below. Runs that could not be read arrive as a separate list of problems, which goes to the
 * error text and sets the status to 1 without holding back the others.
 */
#include "inspect/backups.h"

#include <cstdio>

#include "inspect/json_text.h"
#include "inspect/text_forms.h"
#include "platform/files/backup_manifest.h"

namespace varnock::inspect {
namespace {

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// The mask keeps the permission bits and the three special bits and drops the file type, so
// 0100644 gives "0644". What is left is at most 07777, four octal digits, which fits the buffer
// with its ending null.
std::string Mode(uint32_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

JsonValue FileJson(const platform::BackupRecord& record) {
  JsonValue file = JsonValue::object();
  file["action"] = record.action;
  file["dos_path"] = record.dos_path;
  file["host_path"] = record.host_path;
  // A created file had nothing before the run, so its owner, group, mode and old hash are null; a
  // deleted file has no new hash. The keys stay in the object either way.
  const bool had_old = record.action != "created";
  file["owner"] = had_old ? JsonValue(record.owner) : JsonValue(nullptr);
  file["group"] = had_old ? JsonValue(record.group) : JsonValue(nullptr);
  file["mode"] = had_old ? JsonValue(Mode(record.mode)) : JsonValue(nullptr);
  file["old_sha256"] = had_old ? JsonValue(record.old_sha256) : JsonValue(nullptr);
  file["new_sha256"] =
      record.action != "deleted" ? JsonValue(record.new_sha256) : JsonValue(nullptr);
  return file;
}

}  // namespace

int ListBackups(const std::string& folder, bool json, std::string& out, std::string& err) {
  std::vector<platform::BackupRun> runs;
  std::vector<std::string> problems;
  std::string message;
  if (!platform::ReadBackupFolder(folder, runs, problems, message)) {
    err += "varnock-inspect: cannot read the backup folder " + message + "\n";
    return 2;
  }
  for (const std::string& problem : problems) {
    err += "varnock-inspect: left out the run " + problem + "\n";
  }
  if (json) {
    JsonValue document = JsonValue::object();
    document["format"] = JsonFormat("backups");
    document["folder"] = folder;
    document["runs"] = JsonValue::array();
    for (const platform::BackupRun& run : runs) {
      JsonValue entry = JsonValue::object();
      entry["run"] = run.name;
      entry["started"] = run.started;
      entry["arguments"] = run.arguments;
      entry["undone"] = run.undone;
      entry["complete"] = run.complete;
      entry["files"] = JsonValue::array();
      for (const platform::BackupRecord& record : run.files) {
        entry["files"].push_back(FileJson(record));
      }
      document["runs"].push_back(std::move(entry));
    }
    out += JsonDocument(document);
  } else {
    for (const platform::BackupRun& run : runs) {
      out += run.name + "  varnock " + HostTextForTerminal(Joined(run.arguments)) +
             (run.undone ? "  (undone)" : "") + (run.complete ? "" : "  (ended early)") + "\n";
      for (const platform::BackupRecord& record : run.files) {
        std::string action = record.action;
        // Pads the action to nine characters so that the paths line up; a longer word would be
        // cut.
        action.resize(9, ' ');
        out += "  " + action + " " + HostTextForTerminal(record.dos_path) + "  " +
               HostTextForTerminal(record.host_path) + "\n";
      }
    }
    if (runs.empty()) out += "no runs in " + HostTextForTerminal(folder) + "\n";
  }
  return problems.empty() ? 0 : 1;
}

}  // namespace varnock::inspect
