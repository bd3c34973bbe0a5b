#pragma once

#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/secret.h"

namespace quillory::confirm {

// The question for a token's PIN: which token, for which certificate, and what to warn about.
struct PINRequest {
  std::string Token;        // the token's label
  std::string Certificate;  // the certificate's subject common name
  std::string Warning;      // a wrong PIN, few tries left, the last try; may be empty
};

// The prompt's Portuguese text. The token's and certificate's names come from the token, so they
// are shown as the dialog shows a page's texts: one line each, cut short.
std::string buildPINMessage(const PINRequest& req);

// Asks the user for the PIN and waits, without a deadline: the PIN, or nothing when the user
// cancelled. The PIN travels from the dialog through a pipe, never a command line or the
// environment.
base::Result<std::optional<base::Secret>> AskPIN(const base::Context& ctx, const PINRequest& req);

}  // namespace quillory::confirm
