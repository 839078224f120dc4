#pragma once

// The framing of IMAP replies into lines and literals, the tokens of their text, and the encoding of
// command arguments. Everything here works on bytes a caller hands in and keeps no state beyond the
// objects the caller holds: no socket, clock or log, so each entry point can be fed arbitrary input
// by a fuzzer.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <atomic>
#include <functional>
#include <optional>

namespace tavix::IMAPWire {

// A reply still without its status line at this size is given up (12 MiB of message plus room for
// the FETCH framing around it).
inline constexpr qsizetype replyCeiling = 12'838'912;

// The most entries one reply may make: FETCH records and their literals, or LIST mailboxes and
// their attributes. Each costs a hundred bytes or more however few bytes of the reply it took, so a
// reply of empty lists would otherwise cost many times the reply ceiling. It is 500 times the
// largest batch a command asks for (the flags of 200 UIDs), room for the unsolicited updates a
// server may add and for accounts with tens of thousands of mailboxes.
inline constexpr qsizetype entryCeiling = 100'000;

// What bounds the reading of one reply beyond its size. `abandoned` is the flag of the session the
// reply came from: only socket waits look at it by themselves, so the readers look at it line by
// line and record by record, and a reply read for work that was given up stops promptly.
struct ReadLimits {
    const std::atomic<bool> *abandoned = nullptr;
    qsizetype maxEntries = entryCeiling;

    // Throws the sentence of an interrupted session once the flag is set.
    void throwIfAbandoned() const;
    // Throws a protocol error once a reply has made more than maxEntries entries.
    void checkEntryCount(qsizetype entries) const;
};

// One line of a reply as the server framed it. A line whose text ends in a literal's announcement,
// "{n}" or "{n+}" with n in plain decimal (no sign, no leading zero, within 64 bits) and only spaces
// or tabs after it, carries the n bytes that follow its CR LF; a response is its lines up to the
// first one that carries none.
struct ReplyLine {
    // Without CR LF, and without the announcement and the blanks after it.
    QByteArrayView text;
    std::optional<QByteArrayView> literal = std::nullopt;
    // The bytes ended inside the line or its literal, which hold what there is. Only the last line of
    // a reply read whole can be cut short.
    bool cutShort = false;
};

// Walks a reply's lines in order, each with its literal, and resumes where it stopped when the reply
// has grown. A chunk costs time in proportion to its own size, never a rescan of what came before.
// This is the one place that tells lines from literals; everything that reads replies goes through it.
class LineScanner {
public:
    // The next complete line with its literal, or nothing when the bytes end inside either. `bytes`
    // must begin with every byte given to earlier calls.
    std::optional<ReplyLine> nextLine(QByteArrayView bytes);
    // Once the bytes are all there will be: what follows the last complete line, as a line cut short;
    // nothing when they ended on a line or literal boundary.
    std::optional<ReplyLine> remainder(QByteArrayView bytes);
    // Just past the last line (and its literal) handed out.
    qsizetype position() const { return m_next; }

private:
    // A line whose literal has not fully arrived.
    struct Pending {
        qsizetype lineStart;
        qsizetype textEnd;
        qsizetype literalStart;
        qint64 count;
    };

    qsizetype m_next = 0;       // start of the next line
    qsizetype m_searchFrom = 0; // no CR LF starts before this in the next line
    std::optional<Pending> m_pending;
};

// The lines of a reply read whole, for the reply parsers: the scanner's lines, then what remains
// after the last complete one as a line cut short. Looks at the abandon flag of `limits` at every line.
class ReplyLines {
public:
    explicit ReplyLines(QByteArrayView reply, const ReadLimits &limits = {});
    std::optional<ReplyLine> next();

private:
    QByteArrayView m_reply;
    ReadLimits m_limits;
    LineScanner m_scanner;
    bool m_done = false;
};

// The scan of a whole reply: hands the text of each complete line that carries no literal to
// `handle` until it answers false. True when the reply ended on a line or literal boundary or the
// handler stopped the walk; false when it ends inside a line or a literal.
bool scanCompleteLines(QByteArrayView reply, const std::function<bool(QByteArrayView line)> &handle);

// A number as IMAP writes it: digits only, no sign and no leading zero (but "0" itself), within the
// signed 64-bit range.
std::optional<qint64> parseNumber(QByteArrayView digits);

// The tokens of one line's text, or of a FETCH record's text: every step stays inside the text, so
// hostile bytes can only end a token early. Shared by every reply parser.
class Tokens {
public:
    explicit Tokens(QByteArrayView text, qsizetype at = 0) : m_text(text), m_at(at) {}

    bool atEnd() const { return m_at >= m_text.size(); }
    // The next byte, or NUL at the end.
    char peek() const { return atEnd() ? '\0' : m_text[m_at]; }
    qsizetype position() const { return m_at; }

    // Moves one byte on (none at the end).
    void skip()
    {
        if (!atEnd())
            ++m_at;
    }
    bool take(char c);
    // The bytes up to the first of `stops`, or to the end.
    QByteArrayView takeUntil(QByteArrayView stops);
    // The word, letters compared without regard to case as IMAP's keywords are.
    bool takeWord(QByteArrayView word);
    void skipSpaces();
    // Everything up to the next space, parenthesis or the end.
    QByteArrayView atom();
    // A quoted string with its backslash escapes undone; nothing when it is not closed.
    std::optional<QByteArray> quoted();
    // Past the quoted string opening here, or to the end when it is not closed.
    void skipQuoted();
    // Past the parenthesised list opening here with every quoted string in it, or to the end when it
    // is not closed.
    void skipList();

private:
    QByteArrayView m_text;
    qsizetype m_at;
};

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
    // Just past the last whole response before the ending line: the bytes before it hold only
    // complete responses, each line with its literals.
    qsizetype responsesEnd() const { return m_responsesEnd; }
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
    qsizetype m_responsesEnd = 0;
};

// Text may go to the server only when it holds no CR, LF or NUL: a line break would end the
// command early and let the rest pose as a command of its own.
bool isSendable(QStringView text);

// An IMAP quoted string's inside: each backslash doubled, then each double quote escaped.
QString escape(QStringView text);

// A UID set spelled out ("4,9,12"), never as a range: a range would also name every message
// between its ends.
// A UID set with runs of consecutive UIDs written as ranges ("3:7,9,12:13"), ascending, each UID
// once: only the UIDs given, however many, in a short command line.
QString uidRanges(QList<qint64> uids);
QString uidList(const QList<qint64> &uids);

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
