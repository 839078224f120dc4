#pragma once

// The framing of IMAP replies and the encoding of command arguments. Everything here works on bytes
// a caller hands in and keeps no state beyond the objects the caller holds: no socket, clock or log,
// so each entry point can be fed arbitrary input by a fuzzer.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace tavix::IMAPWire {

// A reply still without its status line at this size is given up (12 MiB of message plus room for
// the FETCH framing around it).
inline constexpr qsizetype replyCeiling = 12'838'912;

// The byte count that a line announces for the literal after its CR LF: the line, trimmed of spaces
// and tabs, ends in "{n}" or "{n+}" with n in plain decimal (no sign, no leading zero) within the
// signed 64-bit range. "{05}", "{+5}", "{ 5}" and "{5} x" announce nothing.
std::optional<qint64> literalByteCount(QByteArrayView line);

// Walks a reply's complete lines in order, skipping each literal's contents unseen, and resumes
// where it stopped when the reply has grown. A chunk costs time in proportion to its own size, never
// a rescan of what came before.
class LineScanner {
public:
    // The next complete line outside literals, without its CR LF, or nothing when the bytes run out
    // inside a line or a literal. `bytes` must begin with every byte given to earlier calls.
    std::optional<QByteArrayView> nextLine(QByteArrayView bytes);
    // Where the next line starts: just past the last line handed out or literal skipped. It can lie
    // beyond the bytes while a literal has not fully arrived.
    qsizetype position() const { return m_next; }

private:
    qsizetype m_next = 0;       // start of the next line, or the end of a literal being skipped
    qsizetype m_searchFrom = 0; // no CR LF starts before this in the current line
};

// The scan of a whole reply: hands each complete line outside literals to `handle` until it answers
// false. True when the reply ended on a line or literal boundary or the handler stopped the walk;
// false when it ends inside a line or a literal.
bool scanCompleteLines(QByteArrayView reply, const std::function<bool(QByteArrayView line)> &handle);

enum class Status { ok, no, bad };

// The status of a tagged status line: the tag, a space and OK, NO or BAD (IMAP status words are
// case-insensitive, the tag is not).
std::optional<Status> taggedStatus(QByteArrayView line, QByteArrayView tag);
// A greeting: "* OK", "* PREAUTH" or "* BYE", the words in any case.
bool isGreetingLine(QByteArrayView line);
// The server's go-ahead for a literal or an authentication step.
bool isContinuationLine(QByteArrayView line);

// Whether the status line of `tag` (of the greeting when there is no tag) has arrived as a
// complete line outside literals.
bool taggedStatusPresent(QByteArrayView reply, std::optional<QByteArrayView> tag);
// The first complete line outside literals that gives `tag` the status NO or BAD, as text.
std::optional<QString> taggedFailureLine(QByteArrayView reply, QByteArrayView tag);

// Gathers one reply chunk by chunk until its completing line, with the size ceiling.
class ReplyReader {
public:
    enum class State {
        reading,      // more bytes are needed
        complete,     // the tagged status line (or the greeting) arrived
        continuation, // a "+" line arrived first, and the reader was asked to stop there
        tooLarge,     // the ceiling was reached without either
    };

    // Without a tag the greeting completes the reply.
    explicit ReplyReader(std::optional<QByteArray> tag, bool stopAtContinuation = false,
                         qsizetype ceiling = replyCeiling);

    // The ceiling is checked after the scan, so a reply whose last line arrives in the chunk that
    // crosses it still completes.
    State append(QByteArrayView chunk);

    State state() const { return m_state; }
    const QByteArray &bytes() const { return m_bytes; }
    QByteArray takeBytes() { return std::move(m_bytes); }
    // The line that ended the reading, and where the bytes after it begin.
    QByteArrayView endingLine() const;
    qsizetype endOfEndingLine() const { return m_endingLineEnd; }
    // The tagged status when the reply is complete with a tag.
    std::optional<Status> status() const { return m_status; }

private:
    std::optional<QByteArray> m_tag;
    bool m_stopAtContinuation;
    qsizetype m_ceiling;
    QByteArray m_bytes;
    LineScanner m_scanner;
    State m_state = State::reading;
    std::optional<Status> m_status;
    qsizetype m_endingLineStart = 0;
    qsizetype m_endingLineEnd = 0;
};

// Text may go to the server only when it holds no CR, LF or NUL: a line break would end the
// command early and let the rest pose as a command of its own.
bool isSendable(QStringView text);

// An IMAP quoted string's inside: each backslash doubled, then each double quote escaped.
QString escape(QStringView text);

// What a string argument stands for, to name it when it cannot be sent.
enum class Argument { userName, password, mailboxName, text };
QString refusalSentence(Argument argument);

// One command after its tag. ASCII strings go as quoted strings; other text goes as a literal, so
// the command is cut into pieces: each piece but the last ends with a literal's announcement and
// CR LF, after which the server must give its go-ahead before the next piece is sent.
class Command {
public:
    // The command name and any atoms, as they stand (for example "UID FETCH 1:* (FLAGS)").
    // Throws MailClientError when they hold CR, LF or NUL.
    explicit Command(QStringView words);

    // Appends a space and the text as it stands; throws like the constructor.
    Command &atom(QStringView text);
    // Appends a space and the text as a quoted string or a literal; throws MailClientError with the
    // argument's sentence when it holds CR, LF or NUL.
    Command &string(QStringView text, Argument argument = Argument::text);

    // The pieces to send, the last one ending the line with CR LF.
    QList<QByteArray> pieces() const;

private:
    QList<QByteArray> m_pieces{QByteArray()};
};

} // namespace tavix::IMAPWire
