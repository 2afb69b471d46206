#pragma once

class QCoreApplication;

// Loads Qt's own translations (qtbase_<locale>.qm) for the system locale, so texts that come from
// Qt itself, such as a network failure's description, reach the user in the user's language.
// Call once, after the application object exists and before any window or request.
void installQtTranslations(QCoreApplication &app);
