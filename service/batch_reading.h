#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// What the service makes of a word before it asks anyone: the commands
// cmdrunner would run, or why nothing needs to run or may run.

// One command as cmdrunner will start it.
struct PlannedCommand {
  std::string tool;                 // the path cmdrunner starts
  std::vector<std::string> values;  // as cmdrunner reads them, empty ones included
};

struct BatchReading {
  enum class Kind {
    kRun,          // ask, then run `commands`
    kAnswered,     // cmdrunner would end before starting anything: `status`, `report`
    kInvalidWord,  // no program could be given this word: `problem`
    kRelativeTool,  // a tool path is relative: `problem`
    kUnclearTool    // a tool path reads as another: `problem`, and `commands` up to that one
  };
  Kind kind = Kind::kRun;
  std::vector<PlannedCommand> commands;
  int32_t status = 0;  // cmdrunner's own status (kAnswered)
  std::string report;  // what cmdrunner would write (kAnswered)
  std::string problem;
};

// Reads the word as cmdrunner will read it as its one argument.
BatchReading ReadBatch(std::string_view word);

}  // namespace service
