#pragma once

// A stored JSON array of objects read one object at a time as its bytes come in, so that neither
// the whole text nor a parsed tree of the whole array is ever in memory: the bytes of each object
// are found by a scan that follows strings and brackets, and only they are parsed, each alone.
//
// It accepts exactly the texts that parse as a whole into an array of objects: a UTF-8 byte-order
// mark only at the very start, space, tab, LF and CR between the tokens, no comma before a
// closing bracket, nothing after the array, and no object nested deeper than the array could hold.
// Anything else, and a text that ends early, is malformed.

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QJsonObject>

#include <functional>

namespace tavix {

class JsonRecordStream {
public:
    enum class Step {
        record,    // `next` gave the next object
        needMore,  // the bytes so far end before the next object does: append more or finish
        end,       // the array closed and nothing but white space followed to the end
        malformed, // not an array of objects; nothing more comes from this stream
    };

    // The next stretch of the text.
    void append(QByteArrayView bytes);
    // No bytes follow the ones appended: a text that stops inside the array is malformed.
    void finish() { m_finished = true; }

    // The next object of the array, parsed.
    Step next(QJsonObject *record);
    // The next object's own bytes, not yet parsed, for a reader that parses objects elsewhere (on
    // other threads): the text is the stream's only when `parse` takes it too.
    Step nextText(QByteArray *text);
    // One object's text parsed alone; false when it is not a whole object.
    static bool parse(const QByteArray &text, QJsonObject *record);

    // Reads the device to its end in pieces of `chunkSize` bytes and hands each object to `take`
    // in order. False when the text is malformed or the device fails; `take` may also stop the
    // read by throwing, and its exception passes through.
    static bool read(QIODevice &device, qsizetype chunkSize, const std::function<void(QJsonObject)> &take);

private:
    enum class Phase { start, open, afterOpen, afterRecord, afterComma, inRecord, closed, malformed };

    Step fail();
    // The scan of an object from m_position; true once its closing brace was reached.
    bool scanRecord();

    QByteArray m_buffer;
    qsizetype m_position = 0; // the next byte of m_buffer to look at
    qsizetype m_recordStart = 0;
    Phase m_phase = Phase::start;
    bool m_finished = false;
    // The scan inside an object.
    int m_depth = 0;
    int m_deepest = 0;
    bool m_inString = false;
    bool m_escaped = false;
};

} // namespace tavix
