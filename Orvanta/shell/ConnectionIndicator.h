#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <optional>

class AppSettings;

// The main window's connection status: a coloured dot and a short text, green "En línea", red
// "Sin conexión", or gray "Comprobando…" while no answer is known. Its tooltip names the server
// URL text from the settings. The owner feeds it the monitor's `online`.
class ConnectionIndicator final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int dotDiameter = 8;
    static constexpr int spacing = 5;

    explicit ConnectionIndicator(AppSettings *settings, QWidget *parent = nullptr);

    std::optional<bool> online() const { return m_online; }
    void setOnline(std::optional<bool> online);

    static QString statusText(std::optional<bool> online);
    QColor statusColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateToolTip();
    void updateTexts();

    QPointer<AppSettings> m_settings;
    std::optional<bool> m_online;
};
