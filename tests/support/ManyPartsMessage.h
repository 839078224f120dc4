#pragma once

#include <QByteArray>

namespace tavix::test {

// A message of a short text part and `parts` one-byte attachments named "part-1.bin" and on.
inline QByteArray manyPartsMessage(int parts)
{
    QByteArray raw = "From: Ada <ada@example.com>\r\nSubject: Parts\r\n"
                     "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                     "--b\r\nContent-Type: text/plain\r\n\r\nSee the parts.\r\n";
    for (int part = 1; part <= parts; ++part) {
        const QByteArray name = "part-" + QByteArray::number(part) + ".bin";
        raw += "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=" + name
            + "\r\n\r\nx\r\n";
    }
    return raw + "--b--\r\n";
}

} // namespace tavix::test
