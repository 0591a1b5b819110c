// The demo RoboFx system: drive C: of the demo is a host folder, the system
// directory C:\BBS. Three areas show what a run does:
//   1 Utilities  - a file base with a file that has gone from the disk, FILES.BBS with new files,
//                  one with a description long enough for an extended description file;
//   2 Games      - no file base yet, a FILES.BBS in lower case with the "[n]" form Varnock writes;
//   3 CD-ROM     - marked to keep its FILES.BBS, which Varnock leaves as it is.
#include "demo/demo_system.h"

#include <string>

#include "demo/system_builder.h"

namespace varnock::demo {

namespace fs = std::filesystem;

namespace {

std::string Bytes(std::size_t size, char fill) { return std::string(size, fill); }

}  // namespace

void LayOutDemoSystem(const fs::path& drive) {
  const fs::path system = drive / "bbs";
  fs::create_directories(system / "extended");

  WriteHostFile(system / "robodata" / "filebase.dat",
                varnock::demo::AreaListBytes({
                    MakeAreaRecord("Utilities", "C:\\FILES\\UTILS\\", "Utils", 0),
                    MakeAreaRecord("Games", "C:\\FILES\\GAMES\\", "Games", 0),
                    MakeAreaRecord("CD-ROM Library", "C:\\FILES\\CDROM\\", "Cdrom", 1),
                }));

  // Utilities: two known files (one of them deleted from the disk since), two new ones.
  WriteHostFile(system / "robodata" / "utils.fbs",
                FileBaseBytes({
                    MakeEntry("PKZ204G.EXE", "Archiver for DOS", 41, DosDate(1993, 2, 1), 1000),
                    MakeEntry("OLDTOOL.ZIP", "Gone from the disk, kept in the base", 3,
                              DosDate(1991, 5, 5), 4321),
                }));
  const fs::path utils = drive / "files" / "utils";
  WriteHostFile(utils / "pkz204g.exe", Bytes(202574, 'P'), 1993, 2, 1);
  WriteHostFile(utils / "lha213.exe", Bytes(47246, 'L'), 1991, 12, 17);
  WriteHostFile(utils / "qedit.zip", Bytes(143012, 'Q'), 1994, 6, 30);
  WriteHostFile(utils / "files.bbs",
                "PKZ204G.EXE  Archiver for DOS\r\n"
                "LHA213.EXE   LHarc-compatible archiver, self-extracting\r\n"
                "QEDIT.ZIP    Fast full-screen text editor: multiple files, macros, column "
                "blocks, undo, and a configuration program for keys and colours\r\n"
                "NOTHERE.ZIP  Listed, but not in the area folder: not imported\r\n"
                " -- uploads from the last week --\r\n");

  // Games: no file base yet; a list written on Linux (LF line ends) in lower case.
  const fs::path games = drive / "files" / "games";
  WriteHostFile(games / "doom19s.zip", Bytes(2393177, 'D'), 1995, 2, 1);
  WriteHostFile(games / "cmdrkeen.zip", Bytes(508344, 'K'), 1990, 12, 14);
  WriteHostFile(games / "nethack.zip", Bytes(730112, 'N'), 1993, 2, 25);
  WriteHostFile(games / "files.bbs",
                "doom19s.zip  [  12] Doom shareware episode 1, version 1.9\n"
                "cmdrkeen.zip Commander Keen: Marooned on Mars\n"
                "nethack.zip  Explore the Dungeons of Doom; find the Amulet of Yendor and "
                "return it to your god\n");

  // CD-ROM: its FILES.BBS is the disc's own and must stay as it is.
  const fs::path cdrom = drive / "files" / "cdrom";
  WriteHostFile(cdrom / "simtel.idx", Bytes(88000, 'S'), 1996, 3, 1);
  WriteHostFile(cdrom / "files.bbs", "SIMTEL.IDX   Index of the disc\r\n");
}

}  // namespace varnock::demo
