// Runs parsed statements: binds names (207, 208, 209), checks and computes static types, and
// evaluates over the rows of the storage layer with the server's semantics.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/ast.h"
#include "engine/engine.h"
#include "engine/evaluator.h"
#include "engine/storage.h"

namespace tdslite::detail {

class Executor {
  public:
    /// Runs statements for the connection whose state is `session` (its database, options and
    /// transaction, which the statements change).  New transactions take their descriptor from
    /// `next_transaction`, shared by every connection.
    Executor(Storage& storage, SessionState& session, std::uint64_t& next_transaction,
             Limits limits = {})
        : storage_(storage),
          session_(session),
          next_transaction_(next_transaction),
          limits_(limits) {}

    /// Runs one statement, appending one result for it, or for each statement an IF or
    /// BEGIN ... END runs (none when an IF runs nothing).  *abort_batch is set when the error
    /// ends the whole batch (compile errors, conversion errors, any run-time error under
    /// XACT_ABORT ON), so the caller runs no further statement.
    void Run(Statement& statement, std::vector<StatementResult>& results, bool* abort_batch);

  private:
    Storage& storage_;
    SessionState& session_;
    std::uint64_t& next_transaction_;
    Limits limits_;
};

}  // namespace tdslite::detail
