#pragma once

#include "ui/Theme.h"

#include <QWidget>

class QLabel;

// A line of text led by a symbol, both in one colour: the confirmations and error lines of the
// account screens. The colour is a role of the palette (red, green, secondary text) so that it
// follows a switch between light and dark.
class SymbolLabel : public QWidget
{
    Q_OBJECT

public:
    enum class Tint { red, green, text };

    SymbolLabel(const QString &symbolName, Tint tint, TextStyle style, QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);
    QLabel *textLabel() const { return m_text; }
    void setAlignment(Qt::Alignment alignment);

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateColors();
    void fitText();

    QString m_symbolName;
    Tint m_tint;
    QLabel *m_icon = nullptr;
    QLabel *m_text = nullptr;
    bool m_centred = false;
};
