// The app's buttons without platform chrome: a filled rounded button whose
// label can turn into a spinner, a plain text button (optionally led by a
// symbol), and a plain symbol button. Each draws exactly its label.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <optional>

#include "ui/Symbols.hpp"

namespace quillvane::app {

class ActivityIndicator;

// A rounded rectangle of one fill colour with a centred white text, or with
// a white spinner in place of the text while loading.
class FilledButton final : public QAbstractButton {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(FilledButton)

 public:
  struct Look {
    int height;
    qreal cornerRadius;
    qreal textPoints;
    qreal spinnerScale;
  };

  explicit FilledButton(Look look, QWidget* parent = nullptr);

  const QColor& fill() const { return m_fill; }
  void setFill(const QColor& fill);
  bool isLoading() const { return m_loading; }
  void setLoading(bool loading);
  ActivityIndicator* spinner() const { return m_spinner; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  Look m_look;
  QColor m_fill;
  bool m_loading = false;
  ActivityIndicator* m_spinner;
};

// A borderless text in one font and colour that acts as a button; it may be
// led by a symbol (the back button's chevron).
class TextButton final : public QAbstractButton {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TextButton)

 public:
  struct Leading {
    Symbol symbol;
    qreal points;
    QFont::Weight weight;
    int spacing;
  };

  TextButton(const QFont& font, const QColor& colour, QWidget* parent = nullptr,
             std::optional<Leading> leading = std::nullopt);

  const QColor& colour() const { return m_colour; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor m_colour;
  std::optional<Leading> m_leading;
};

// A borderless symbol that acts as a button.
class SymbolButton final : public QAbstractButton {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SymbolButton)

 public:
  SymbolButton(Symbol symbol, qreal points, const QColor& colour, QWidget* parent = nullptr);

  Symbol symbol() const { return m_symbol; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Symbol m_symbol;
  qreal m_points;
  QColor m_colour;
};

}  // namespace quillvane::app
