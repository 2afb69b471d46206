/*
 * Adapts the map library's view model to a Qt list. It holds a copy of the rows, replaced in a
 * full reset when the items change; busy state, permission and thumbnail are looked up in data()
 * at the time of asking. Thumbnails are kept by address, which the resolver derives from a map, so
 * they survive a reset and can serve several rows.
 */
#include "plans/MapLibraryListModel.h"

#include "core/SessionStore.h"

MapLibraryListModel::MapLibraryListModel(MapLibraryViewModel *model, SessionStore *session, QObject *parent)
    : QAbstractListModel(parent)
    , m_model(model)
    , m_session(session)
{
    connect(model, &MapLibraryViewModel::itemsChanged, this, &MapLibraryListModel::reload);
    // Busy state and session change what rows show but not which rows exist, so dataChanged is
    // enough and a view keeps its selection.
    connect(model, &MapLibraryViewModel::busyMapIDChanged, this, &MapLibraryListModel::refreshAll);
    if (session)
        connect(session, &SessionStore::stateChanged, this, &MapLibraryListModel::refreshAll);
    reload();
}

int MapLibraryListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant MapLibraryListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const MapLibraryViewModel::Row &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return row.map.name;
    case MapRole: return QVariant::fromValue(row.map);
    case IsLayerRole: return row.isLayer;
    case IsBusyRole: return m_model && m_model->busyMapID() == row.map.id;
    case CanManageRole:
        return MapLibraryViewModel::canManage(row.map, m_session ? m_session->user() : std::nullopt);
    case ThumbnailRole: return m_thumbnails.value(thumbnailAddress(index.row()));
    default: return {};
    }
}

QString MapLibraryListModel::thumbnailAddress(int index) const
{
    if (index < 0 || index >= m_rows.size() || !m_resolver)
        return {};
    return m_resolver(m_rows.at(index).map);
}

void MapLibraryListModel::setThumbnailResolver(std::function<QString(const LibraryMap &)> resolver)
{
    m_resolver = std::move(resolver);
    refreshAll();
}

void MapLibraryListModel::setThumbnail(const QString &address, const QImage &image)
{
    m_thumbnails.insert(address, image);
    // The rows are searched by address, as they may have been replaced since the image was asked
    // for.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (thumbnailAddress(i) == address)
            emit dataChanged(index(i), index(i), {ThumbnailRole});
    }
}

void MapLibraryListModel::reload()
{
    beginResetModel();
    m_rows = m_model ? m_model->rows() : QList<MapLibraryViewModel::Row>();
    endResetModel();
}

void MapLibraryListModel::refreshAll()
{
    // Without a list of roles, all of them count as changed. An empty model has no first or last
    // index to name.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
}
