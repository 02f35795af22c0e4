#include "doc_tool/consent_line.h"

#include "doc_tool/explain.h"
#include "runner/command_reading.h"
#include "service/consent_details.h"

void ConsentLine(const std::vector<std::string>& words, std::ostream& out) {
  std::vector<std::string> args{"cmdrunner"};
  args.insert(args.end(), words.begin(), words.end());
  const auto candidates = NonBlankArguments(args);
  // The service takes one word; cmdrunner-ask refuses more itself.
  if (candidates.size() != 1) return;
  const BatchReading reading = ReadBatch(candidates[0]);
  switch (reading.kind) {
    case BatchReading::Kind::kRun: {
      const Consent consent = ComposeConsent(reading.commands);
      if (consent.can_ask) {
        out << "consent: " << Quote(consent.text) << "\n";
      } else {
        out << "consent: none, the service refuses it: " << consent.text << "\n";
      }
      return;
    }
    case BatchReading::Kind::kRelativeTool:
    case BatchReading::Kind::kInvalidWord:
      out << "consent: none, the service refuses it: " << reading.problem << "\n";
      return;
    case BatchReading::Kind::kAnswered:
      return;
  }
}
