#pragma once

class QNetworkAccessManager;

// The one network manager of the process. Created on first use on the GUI thread and kept until
// the application object goes away, so it outlives every request (a reply whose manager is gone
// never resumes the coroutine awaiting it).
QNetworkAccessManager *sharedNetworkAccessManager();
