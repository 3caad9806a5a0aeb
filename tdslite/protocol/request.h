// Client requests after login: SQL batches and remote procedure calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/wire.h"

namespace tdslite::protocol {

/// Skips the ALL_HEADERS block that starts every batch and RPC payload.  False when its total
/// length is below 4 or beyond the data, or a header inside it is malformed.
bool SkipAllHeaders(Reader& r);
/// The same, keeping the transaction descriptor of its transaction header (0 without one).
bool ReadAllHeaders(Reader& r, std::uint64_t& transaction);

/// Parses a SQL batch payload: ALL_HEADERS, then the statement text as UCS-2LE, which becomes
/// cp1252 (characters outside cp1252 become '?').  False, with *error set, on a malformed header
/// block or an odd number of text bytes.
bool ParseSqlBatch(ByteSpan payload, std::string& text, std::string* error);
/// The same for a connection of any TDS version: the payload starts with ALL_HEADERS only when
/// `all_headers` (TDS 7.2 on); `transaction` gets its transaction descriptor (0 without one).
bool ParseSqlBatch(ByteSpan payload, bool all_headers, std::string& text,
                   std::uint64_t& transaction, std::string* error);

/// A transaction manager request.
struct TransactionManagerRequest {
    enum Type : std::uint16_t {
        kGetDtcAddress = 0,
        kPropagate = 1,
        kBegin = 5,
        kPromote = 6,
        kCommit = 7,
        kRollback = 8,
        kSave = 9,
    };
    std::uint16_t type = 0;
    std::uint64_t transaction = 0;  // descriptor of the ALL_HEADERS transaction header
    std::uint8_t isolation = 0;     // Begin: the isolation level (0: unchanged)
    std::string name;               // Begin, Commit, Rollback, Save
    bool begin_new = false;         // Commit, Rollback: begin a new transaction afterwards
    std::string new_name;           // its name
};

/// Parses a transaction manager payload: ALL_HEADERS (when `all_headers`), the request type and
/// what that type carries (names as a byte count and UCS-2LE).  False, with *error set, on
/// truncated or malformed data; other request types are read as far as their type.
bool ParseTransactionManager(ByteSpan payload, bool all_headers, TransactionManagerRequest& out,
                             std::string* error);

/// Procedure ids of the RPCs a client may name by number.
enum ProcId : std::uint16_t {
    kSpCursor = 1,
    kSpCursorOpen = 2,
    kSpCursorPrepare = 3,
    kSpCursorExecute = 4,
    kSpCursorPrepExec = 5,
    kSpCursorUnprepare = 6,
    kSpCursorFetch = 7,
    kSpCursorOption = 8,
    kSpCursorClose = 9,
    kSpExecuteSql = 10,
    kSpPrepare = 11,
    kSpExecute = 12,
    kSpPrepExec = 13,
    kSpPrepExecRpc = 14,
    kSpUnprepare = 15,
};

/// One RPC parameter.  Integer types (tinyint to bigint, bit, INTN, BITN) fill `integer`; text
/// types (char, varchar, text and their national forms) fill `text` in cp1252.  Other types are
/// read over and reported only by their type byte.
struct RpcParam {
    std::string name;
    std::uint8_t status = 0;  // 0x01: output parameter
    std::uint8_t type = 0;    // TDS type byte
    bool is_null = false;
    std::optional<std::int64_t> integer;
    std::optional<std::string> text;
    Bytes data;              // the value's bytes as sent (empty for NULL)
    std::uint8_t scale = 0;  // of a time, datetime2 or datetimeoffset value
};

struct RpcRequest {
    std::uint16_t proc_id = 0;  // 0 when the procedure is named and not a known id
    std::string proc_name;      // the name as sent, or the known name of proc_id
    std::uint16_t option_flags = 0;
    std::vector<RpcParam> params;
    std::uint64_t transaction = 0;     // descriptor of the ALL_HEADERS transaction header
    std::uint8_t unreadable_type = 0;  // the type byte of a parameter that could not be read
};

/// Parses an RPC payload: ALL_HEADERS, the procedure (by id, or by name: the special procedures
/// named are mapped to their ids), option flags and the parameters of the first call; further
/// calls are ParseRpcCalls's.  False, with *error set, on truncated data or a
/// parameter type it cannot read over; in the second case out.unreadable_type names the type and
/// out holds the procedure and the parameters before it.
bool ParseRpc(ByteSpan payload, RpcRequest& out, std::string* error);
/// The same for a connection of any TDS version: ALL_HEADERS only when `all_headers`.
bool ParseRpc(ByteSpan payload, bool all_headers, RpcRequest& out, std::string* error);

/// Parses every call of an RPC request: ALL_HEADERS, then calls separated by a batch separator
/// (0x80 or 0xFF) or a no-exec separator (0xFE), all with the request's transaction.  False,
/// with *error set, when a call cannot be read: `out` then ends with that call, as ParseRpc
/// leaves it, after the calls before it.
bool ParseRpcCalls(ByteSpan payload, bool all_headers, std::vector<RpcRequest>& out,
                   std::string* error);

/// Whether a byte where an RPC parameter would start separates calls instead.
constexpr bool IsCallSeparator(std::uint8_t b) {
    return b == 0x80 || b == 0xFF || b == 0xFE;
}

/// The name of a special procedure id, or "" for an unknown id.
const char* ProcName(std::uint16_t proc_id);

}  // namespace tdslite::protocol
