#pragma once

#include <string>
#include <vector>

namespace quillory::confirm {

// What the confirmation dialog shows: a single signing names its document and certificate, a
// batch lists its documents' hints.
struct Request {
  std::string DocumentHint;
  std::vector<std::string> DocumentHints;
  std::string CertificateLabel;
  std::string Origin;
};

}  // namespace quillory::confirm
