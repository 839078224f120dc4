// src/services/TavixMailMCPHandler.h
#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <optional>
namespace tavix {
class MCPBridge;
namespace TavixMailMCPHandler {

// A batch runs at most this many calls; each one past them is answered with an error, not run.
inline constexpr qsizetype batchLimit = 100;
// One reply body stays within this size: a result that would take it further is answered with an
// error instead, and the calls of a batch after it are not run. The errors count toward it too: a
// batch whose errors alone would pass it gets the replies that fit and no more.
inline constexpr qsizetype replyLimit = 8 * 1024 * 1024;

// The reply body for one POSTed request body, or nothing when no reply is due.
QCoro::Task<std::optional<QByteArray>> handle(QByteArray body, MCPBridge &bridge);

struct Answer {
    std::optional<QByteArray> body;
    // The body held only notifications (messages without an id): nothing is due, and the HTTP layer
    // says it accepted them.
    bool onlyNotifications = false;
};
// handle(), telling notifications apart from other bodies that need no reply. Between the calls of
// a batch the main thread serves other work; a bridge destroyed meanwhile (with its store) ends the
// request with OwnerGoneError.
QCoro::Task<Answer> answer(QByteArray body, MCPBridge &bridge);

} // namespace TavixMailMCPHandler
} // namespace tavix
