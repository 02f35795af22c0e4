#pragma once

#include <cmdrunner/client.h>
#include <string>
#include <vector>

// For cmdrunner-doc decode, which shows a stored word as it is, empty
// values included, where WriteReadable would refuse them.
namespace cmdrunner {

// WriteReadable, writing each empty value as <value></value>.
Result<std::string> WriteReadableKeepingEmptyValues(const Batch& batch);

// "command C, value V" for each empty value, in order.
std::vector<std::string> EmptyValuePlaces(const Batch& batch);

}  // namespace cmdrunner
