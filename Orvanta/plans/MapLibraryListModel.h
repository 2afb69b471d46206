#pragma once

#include "plans/MapLibraryViewModel.h"

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QPointer>

#include <functional>

class SessionStore;

// The library's rows for a list view: each plan followed by its layers, as the view model derives
// them, with whether a row is busy, whether the signed-in user may manage it and its thumbnail.
class MapLibraryListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        MapRole = Qt::UserRole + 1, // LibraryMap
        IsLayerRole,
        IsBusyRole,
        CanManageRole,
        ThumbnailRole, // QImage; null while there is none
    };

    MapLibraryListModel(MapLibraryViewModel *model, SessionStore *session, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    MapLibraryViewModel::Row row(int index) const { return m_rows.value(index); }
    // A thumbnail arrived for an address; every row showing that address repaints.
    void setThumbnail(const QString &address, const QImage &image);
    QString thumbnailAddress(int index) const;
    void setThumbnailResolver(std::function<QString(const LibraryMap &)> resolver);

private:
    void reload();
    void refreshAll();

    QPointer<MapLibraryViewModel> m_model;
    QPointer<SessionStore> m_session;
    QList<MapLibraryViewModel::Row> m_rows;
    std::function<QString(const LibraryMap &)> m_resolver;
    QHash<QString, QImage> m_thumbnails;
};

Q_DECLARE_METATYPE(LibraryMap)
