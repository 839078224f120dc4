// src/services/TavixMailMCPHandler.h
#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <optional>
namespace tavix {
class MailStore;
namespace TavixMailMCPHandler {
// The reply body for one POSTed request body, or nothing when no reply is due.
QCoro::Task<std::optional<QByteArray>> handle(QByteArray body, MailStore &store);
} // namespace TavixMailMCPHandler
} // namespace tavix
