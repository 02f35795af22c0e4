/*
 * Prints explain's consent line: ConsentLine has ExplainConsent judge the words, then PrintConsent
 * writes the quoted dialog text, the refusal reason, or nothing.
 */
#include "doc_tool/consent_line.h"

#include "doc_tool/explain.h"

void ConsentLine(const std::vector<std::string>& words, std::ostream& out) {
  PrintConsent(ExplainConsent(words), out);
}

void PrintConsent(const ExplainedConsent& consent, std::ostream& out) {
  switch (consent.kind) {
    case ExplainedConsent::Kind::kAsk:
      out << "consent: " << Quote(consent.text) << "\n";
      return;
    case ExplainedConsent::Kind::kRefused:
      out << "consent: none, the service refuses it: " << consent.text << "\n";
      return;
    // Here nothing is written, not even a line end.
    case ExplainedConsent::Kind::kNone:
      return;
  }
}
