'use strict';
// Demo data for the fake server: a small maintenance team in a two-storey building, with tasks in
// every status and priority, photos, documents, resolution proof, threaded comments, two plans
// with layers and zones, and enough history for notifications and statistics.

const PASSWORD = 'orvanta-demo';
const ACCOUNTS = [
    { username: 'admin', email: 'admin@orvanta.test', role: 'admin' },
    { username: 'lucia', email: 'lucia.herrera@orvanta.test', role: 'user' },
    { username: 'marcos', email: 'marcos.vidal@orvanta.test', role: 'user' },
];

// title, category, description, status, priority, plan (0 or 1, or none), [lng, lat] in plan units,
// assignee, creator, days ago created, due in days (or none), extras
const TASKS = [
    ['Fuga de agua en el baño de la segunda planta', 'Fontanería', 'Gotea el sifón del lavabo de la izquierda; hay un charco junto a la puerta.', 'open', 'high', 1, [640, 420], 'marcos', 'lucia', 1, 2, { photo: 1 }],
    ['Luz parpadeante en el pasillo principal', 'Electricidad', 'El fluorescente del centro del pasillo parpadea desde el lunes.', 'in_progress', 'medium', 0, [700, 160], 'lucia', 'admin', 3, 4, { photo: 2 }],
    ['Puerta de emergencia no cierra bien', 'Seguridad', 'La barra antipánico de la salida norte queda trabada; revisar el muelle.', 'open', 'critical', 0, [1120, 590], 'marcos', 'admin', 0, 1, { doc: 'pdf' }],
    ['Revisión del aire acondicionado de la sala de reuniones', 'Climatización', 'Hace ruido al arrancar y no enfría por debajo de 24 °C.', 'in_progress', 'medium', 0, [380, 470], 'marcos', 'lucia', 6, 7, {}],
    ['Cambiar bombillas del aparcamiento', 'Electricidad', 'Faltan cuatro bombillas en la zona B del aparcamiento.', 'resolved', 'low', null, null, 'lucia', 'marcos', 20, null, { resolution: true }],
    ['Limpieza de cristales de la fachada', 'Limpieza', 'Programar la limpieza trimestral de los cristales exteriores.', 'open', 'low', null, null, null, 'admin', 9, 21, {}],
    ['Mancha de humedad en el techo del despacho 2.4', 'Fontanería', 'Aparece una mancha de humedad que crece después de llover.', 'open', 'medium', 1, [820, 300], 'marcos', 'lucia', 2, 10, { photo: 3, doc: 'md' }],
    ['Enchufe quemado en recepción', 'Electricidad', 'El enchufe doble detrás del mostrador está ennegrecido. No usar.', 'resolved', 'high', 0, [240, 300], 'lucia', 'admin', 14, null, { photo: 4, resolution: true }],
    ['Persiana atascada en la sala 1.2', 'Carpintería', 'La persiana no baja del todo; la cinta parece deshilachada.', 'open', 'low', 0, [880, 330], null, 'marcos', 4, null, {}],
    ['Extintor caducado en la cocina', 'Seguridad', 'La etiqueta indica revisión vencida en octubre.', 'in_progress', 'high', 0, [1300, 700], 'admin', 'lucia', 5, 3, { photo: 0 }],
    ['Olor a desagüe en la cocina', 'Fontanería', 'Huele a desagüe por las mañanas cerca del fregadero.', 'open', 'medium', 0, [1350, 760], 'marcos', 'lucia', 1, 5, {}],
    ['Reponer jabón en los aseos de la planta baja', 'Limpieza', 'Los dosificadores de los dos aseos están vacíos.', 'resolved', 'low', 0, [300, 820], 'lucia', 'marcos', 11, null, {}],
    ['Radiador frío en el despacho 2.1', 'Climatización', 'El radiador no calienta aunque la llave está abierta. Purgar.', 'in_progress', 'medium', 1, [300, 500], 'marcos', 'admin', 7, 2, {}],
    ['Silla rota en la sala de formación', 'Carpintería', 'Una pata suelta; retirar la silla hasta repararla.', 'resolved', 'low', 1, [900, 760], 'lucia', 'lucia', 16, null, { resolution: true }],
    ['Cuadro eléctrico sin rotular', 'Electricidad', 'Rotular los diferenciales del cuadro de la primera planta.', 'open', 'medium', 1, [150, 180], 'lucia', 'admin', 8, 14, { doc: 'pdf' }],
    ['Cámara de seguridad sin imagen', 'Seguridad', 'La cámara 3 del vestíbulo muestra la pantalla en negro.', 'open', 'critical', 0, [560, 220], 'admin', 'marcos', 0, 0, {}],
    ['Grifo de la fuente de agua gotea', 'Fontanería', 'La fuente del vestíbulo pierde agua de forma continua.', 'resolved', 'medium', 0, [620, 260], 'marcos', 'lucia', 19, null, { photo: 1, resolution: true }],
    ['Suelo resbaladizo en la entrada', 'Limpieza', 'Colocar felpudo y señal de suelo mojado los días de lluvia.', 'in_progress', 'high', 0, [760, 900], 'lucia', 'admin', 2, 1, {}],
    ['Termostato de la planta primera desajustado', 'Climatización', 'Marca 3 °C más de lo que hay realmente.', 'open', 'low', 1, [1200, 200], null, 'lucia', 10, null, {}],
    ['Puerta del almacén roza con el suelo', 'Carpintería', 'Cepillar la parte inferior de la hoja.', 'open', 'low', 1, [1350, 680], 'marcos', 'marcos', 12, 30, {}],
    ['Cable suelto en la sala de servidores', 'Electricidad', 'Cable de red colgando junto a la bandeja; atarlo y etiquetarlo.', 'resolved', 'medium', 1, [700, 640], 'lucia', 'admin', 25, null, { resolution: true }],
    ['Alarma de incendios: prueba mensual', 'Seguridad', 'Hacer la prueba mensual y registrar el resultado.', 'in_progress', 'medium', null, null, 'admin', 'admin', 1, 6, { doc: 'md' }],
    ['Atasco en el inodoro del aseo de mujeres', 'Fontanería', 'El inodoro del fondo está atascado.', 'resolved', 'high', 0, [200, 760], 'marcos', 'lucia', 4, null, {}],
    ['Papeleras llenas en la terraza', 'Limpieza', 'Vaciar y añadir una papelera más para reciclaje.', 'open', 'low', null, null, null, 'marcos', 3, 2, {}],
    ['Humedad en la pared del archivo', 'Fontanería', 'Revisar la bajante que pasa por detrás de la pared.', 'in_progress', 'critical', 1, [1000, 520], 'marcos', 'admin', 6, 1, { photo: 3 }],
    ['Foco exterior fundido', 'Electricidad', 'El foco de la esquina sureste no enciende por la noche.', 'open', 'medium', 0, [1500, 880], 'lucia', 'marcos', 5, 9, {}],
    ['Ventilador del baño hace ruido', 'Climatización', 'El extractor vibra y hace mucho ruido.', 'resolved', 'low', 1, [560, 460], 'marcos', 'lucia', 30, null, {}],
    ['Estantería inestable en el almacén', 'Carpintería', 'Anclar la estantería metálica a la pared.', 'in_progress', 'high', 1, [1420, 600], 'lucia', 'admin', 9, 4, {}],
    ['Señalización de salida apagada', 'Seguridad', 'La luz de emergencia sobre la puerta este no luce.', 'open', 'high', 0, [1480, 420], 'admin', 'lucia', 1, 3, {}],
    ['Limpieza de la moqueta de la sala 2.2', 'Limpieza', 'Mancha de café grande en la moqueta.', 'resolved', 'low', 1, [800, 200], 'lucia', 'marcos', 13, null, { resolution: true }],
    ['Presión baja de agua caliente', 'Fontanería', 'En la ducha del vestuario el agua caliente sale con poca presión.', 'open', 'medium', 0, [420, 700], null, 'admin', 2, 8, {}],
    ['Revisar toma de tierra de la cocina', 'Electricidad', 'Salta el diferencial cuando se usan el microondas y la cafetera a la vez.', 'in_progress', 'critical', 0, [1250, 640], 'lucia', 'marcos', 0, 1, {}],
    ['Bisagra rota en el armario de limpieza', 'Carpintería', 'La puerta del armario cuelga de una sola bisagra.', 'open', 'medium', 0, [1000, 860], 'marcos', 'lucia', 7, null, {}],
    ['Filtros del climatizador sucios', 'Climatización', 'Cambiar los filtros de las cuatro máquinas de la planta baja.', 'open', 'medium', 0, [900, 620], 'marcos', 'admin', 15, 5, { doc: 'pdf' }],
    ['Cerradura del despacho 2.3 no gira', 'Seguridad', 'La llave entra pero no gira; posible bombín dañado.', 'resolved', 'medium', 1, [1100, 300], 'admin', 'lucia', 17, null, { resolution: true }],
    ['Limpieza a fondo tras la obra', 'Limpieza', 'Polvo de obra en la zona del archivo después de la reforma.', 'in_progress', 'medium', 1, [1050, 700], 'lucia', 'admin', 3, 2, { photo: 0 }],
];

const COMMENTS = {
    1: [['lucia', 'He cerrado la llave de paso del lavabo para que no siga saliendo agua.'],
        ['marcos', 'Voy esta tarde con un sifón nuevo.', [['lucia', 'Perfecto, avísame cuando esté.', [['marcos', 'Hecho a medias: falta una junta, la traigo mañana.']]]]]],
    2: [['admin', '¿Es el mismo fluorescente que se cambió en septiembre?', [['lucia', 'No, es el del tramo central. Pido la reactancia.']]]],
    3: [['marcos', 'Revisado: el muelle está vencido. Pido el recambio al proveedor.'], ['admin', 'Mientras tanto que quede señalizada.']],
    7: [['marcos', 'Subo foto del falso techo levantado.'], ['lucia', 'Gracias. ¿Viene de la cubierta?', [['marcos', 'Parece la bajante; lo confirmo con el fontanero.']]]],
    10: [['admin', 'Llamo a la empresa de extintores para que pasen esta semana.']],
    16: [['marcos', 'Reinicié el grabador y sigue sin imagen.', [['admin', 'Entonces es la cámara. Pido una de sustitución.']]]],
    25: [['admin', 'Prioridad máxima: el archivo tiene documentación en papel.'], ['marcos', 'Hemos retirado las cajas de la pared afectada.']],
};

// History beyond the creation entry, so notifications and the detail's history have something.
const UPDATES = {
    2: [['lucia', 'update_status', 'open', 'in_progress']],
    4: [['marcos', 'update_status', 'open', 'in_progress'], ['admin', 'update_priority', 'low', 'medium']],
    5: [['lucia', 'update_status', 'in_progress', 'resolved']],
    8: [['lucia', 'update_status', 'open', 'resolved']],
    10: [['admin', 'assign', null, 'admin'], ['admin', 'update_status', 'open', 'in_progress']],
    13: [['marcos', 'update_status', 'open', 'in_progress']],
    25: [['admin', 'update_priority', 'high', 'critical'], ['marcos', 'update_status', 'open', 'in_progress']],
    32: [['lucia', 'update_status', 'open', 'in_progress']],
};

const MARKDOWN = `# Parte de trabajo

Revisión realizada por el equipo de mantenimiento.

## Observaciones

- Se ha comprobado la instalación en la zona afectada.
- Hace falta **material de recambio** antes de cerrar la tarea.
- Consultar el [procedimiento interno](https://example.com/procedimientos) para más detalles.

## Próximos pasos

1. Pedir el material.
2. Programar la intervención fuera del horario de oficina.
`;

function isoDaysAgo(days, hour = 9) {
    const date = new Date(Date.UTC(2026, 11, 16 - days, hour, (days * 17) % 60));
    return date.toISOString();
}

function dayIn(days) {
    return new Date(Date.UTC(2026, 11, 16 + days)).toISOString().slice(0, 10);
}

function seed({ store, addUser, createIssue, updateIssue, addLog, addComment, addMap, addZone, storeFile, media }) {
    const users = {};
    ACCOUNTS.forEach((account, index) => {
        users[account.username] = addUser({ ...account, password: PASSWORD, created_at: isoDaysAgo(120 - index * 10) });
    });

    // Two plans, each with two layers.
    const planSize = { width: 1600, height: 1000 }; // virtual 1000 x 625
    const plans = [
        addMap('Planta baja', media.floorPlan(0).png(), 'planta-baja.png', users.admin),
        addMap('Primera planta', media.floorPlan(1).png(), 'primera-planta.png', users.admin),
    ];
    for (const plan of plans) {
        addMap('Instalación eléctrica', media.planLayer('electric').png(), 'electricidad.png', users.admin, plan.id);
        addMap('Fontanería', media.planLayer('water').png(), 'fontaneria.png', users.admin, plan.id);
    }
    const archived = addMap('Planta baja (2024)', media.floorPlan(0, 800, 500).png(), 'planta-baja-2024.png', users.lucia);
    archived.archived = true;

    // Zones: rectangles in plan units, y counted up from the bottom edge.
    const virtualHeight = 1000 * (planSize.height / planSize.width);
    const rect = (x1, y1, x2, y2) => JSON.stringify({
        type: 'Feature', properties: {},
        geometry: { type: 'Polygon', coordinates: [[[x1, y1], [x2, y1], [x2, y2], [x1, y2], [x1, y1]]] },
    });
    const px = (x, y) => [(x / planSize.width) * 1000, virtualHeight - (y / planSize.height) * virtualHeight];
    const zone = (plan, name, [x1, y1, x2, y2], color, creator) => {
        const [a, b] = px(x1, y2), [c, d] = px(x2, y1);
        addZone(plan.id, name, rect(a, b, c, d), color, users[creator], isoDaysAgo(40));
    };
    zone(plans[0], 'Recepción', [80, 80, 640, 500], '#7c5cff', 'admin');
    zone(plans[0], 'Cocina', [1100, 500, 1520, 920], '#f39c12', 'lucia');
    zone(plans[1], 'Archivo', [560, 460, 1060, 920], '#ff5c7a', 'admin');

    const photos = [0, 1, 2, 3, 4].map((seedValue) => {
        const picture = media.photo(seedValue);
        return { bytes: picture.png(), name: `foto-${seedValue + 1}.png` };
    });
    const documents = {
        pdf: () => ({ bytes: media.pdf('Informe de revisión', ['Edificio central - mantenimiento',
            'Se adjunta el resultado de la inspección visual.', 'Estado: pendiente de material.',
            'Firmado: equipo de mantenimiento']), name: 'informe.pdf', type: 'application/pdf' }),
        md: () => ({ bytes: Buffer.from(MARKDOWN, 'utf8'), name: 'parte-de-trabajo.md', type: 'text/markdown' }),
    };

    TASKS.forEach(([title, category, description, status, priority, plan, position, assigned, creator, daysAgo, due, extras], index) => {
        const files = {};
        if (extras.photo !== undefined) files.photo = { filename: photos[extras.photo].name, bytes: photos[extras.photo].bytes };
        if (extras.doc) {
            const doc = documents[extras.doc]();
            files.file = { filename: doc.name, bytes: doc.bytes, type: doc.type };
        }
        const createdAt = isoDaysAgo(daysAgo, 8 + (index % 9));
        const fields = {
            title, category, description, priority, created_at: createdAt,
            map_id: plan === null ? '' : String(plans[plan].id),
            assigned_to: assigned ? String(users[assigned].id) : '',
            due_date: due === null ? '' : dayIn(due),
        };
        if (position) {
            const [lng, lat] = position; // pixels of the 1600 x 1000 plan image
            fields.lng = String(Math.round((lng / planSize.width) * 1000 * 10) / 10);
            fields.lat = String(Math.round((virtualHeight - (lat / planSize.height) * virtualHeight) * 10) / 10);
        }
        const issue = createIssue(fields, files, users[creator]);
        issue.status = status;
        if (extras.resolution) {
            const proof = photos[(index + 2) % photos.length];
            updateIssue(issue, {}, { resolution_photo: { filename: 'resolucion.png', bytes: proof.bytes },
                                     resolution_doc: { filename: 'cierre.md', bytes: Buffer.from('# Cierre\n\nTrabajo terminado y comprobado.\n'), type: 'text/markdown' } },
                        users[assigned || creator]);
        }
        (UPDATES[issue.id] || []).forEach(([who, action, oldValue, newValue], step) => {
            addLog(issue.id, users[who].id, action, oldValue, newValue, isoDaysAgo(Math.max(0, daysAgo - 1 - step), 12 + step));
        });
        if (status !== 'open' && !UPDATES[issue.id])
            addLog(issue.id, users[assigned || creator].id, 'update_status', 'open', status, isoDaysAgo(Math.max(0, daysAgo - 1), 15));
    });

    for (const [issueID, thread] of Object.entries(COMMENTS)) {
        const issue = store.issues.get(Number(issueID));
        let minutes = 0;
        const walk = (entries, parentID) => {
            for (const [who, text, replies] of entries) {
                minutes += 35;
                const at = new Date(Date.parse(issue.created_at) + minutes * 60000).toISOString();
                const comment = addComment(issue.id, users[who], text, parentID, at);
                if (replies) walk(replies, comment.id);
            }
        };
        walk(thread, null);
    }
    void storeFile;

    // The feed offers the version the demo build is (1.0.0, build 1) and older ones: Preferences
    // tells the installed version is the latest.
    store.releases.push(...RELEASES);
}

const RELEASES = [
    { tag: 'macos-v1.0.0-1', version: '1.0.0' },
    { tag: 'macos-v0.9.2-14', version: '0.9.2' },
];

module.exports = { seed, PASSWORD, ACCOUNTS, RELEASES };
