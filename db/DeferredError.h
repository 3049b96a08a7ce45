// The failure of a deferred execution (TQuery::ExecSQLDeferred): an engine that pipelines its
// statements learns of it later than the call that sent the statement, and reports it from a
// later call on the same connection, with the tag the caller gave the execution so that the
// caller can tell which of its work failed. The message is the engine's, as ExecSQL raises it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/Exception.h"

namespace norvale {

class TDeferredError : public Exception {
 public:
  TDeferredError(std::string Message, int64_t Tag) : Exception(std::move(Message)), FTag(Tag) {}

  int64_t Tag() const noexcept { return FTag; }

 private:
  int64_t FTag;
};

}  // namespace norvale
