#pragma once

// A newsletter as senders write them: nested tables, inline styles, images, links, a style
// sheet, about `size` characters of HTML. The same seed gives the same text. Its images are named
// under `imageHost`.

#include <QRandomGenerator>
#include <QString>

namespace tavix::bench {

inline QString newsletter(qsizetype size, quint32 seed = 25,
                          const QString &imageHost = QStringLiteral("https://img.example.com"))
{
    QRandomGenerator random(seed);
    QString html = QStringLiteral(
        "<html><head><style>.btn{background:#1a73e8;color:#fff} td{font-family:Arial}</style></head><body>"
        "<table width=\"600\" cellpadding=\"0\" cellspacing=\"0\" style=\"margin:0 auto\">");
    int row = 0;
    while (html.size() < size) {
        ++row;
        html += QStringLiteral("<tr><td style=\"padding:12px 24px;color:#333333;font-size:15px\" bgcolor=\"#ffffff\">"
                               "<img src=\"%2/hero-%1.png\" width=\"552\" height=\"200\" "
                               "alt=\"Story %1\"><h2 style=\"margin:8px 0\">Story number %1</h2><p>")
                    .arg(row)
                    .arg(imageHost);
        for (int w = 0; w < 60; ++w)
            html += QStringLiteral("word%1 ").arg(random.bounded(1000));
        html += QStringLiteral("Read more at https://news.example.com/story/%1 today.</p>"
                               "<a class=\"btn\" href=\"https://news.example.com/s/%1?utm_source=mail&amp;id=%2\" "
                               "style=\"display:inline-block;padding:10px 18px;border-radius:6px\">Read</a>"
                               "</td></tr>")
                    .arg(row)
                    .arg(random.bounded(100000));
    }
    html += QStringLiteral("</table></body></html>");
    return html;
}

} // namespace tavix::bench
