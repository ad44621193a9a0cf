#!/usr/bin/env python3
"""Writes a sample cellar file: some dozens of wines as a person keeps them,
most with a label image drawn here with ImageMagick (no picture is fetched),
for the README's pictures (scripts/screenshot).

    scripts/sample_cellar.py CELLAR.sqlite

A label is stored as the program stores one: 200 x 300 pixels of plain RGB.
"""
import math
import os
import random
import sqlite3
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "bench"))
from program_bench import COLUMNS  # noqa: E402  (the "wines" table as the program makes it)

LABEL_WIDTH, LABEL_HEIGHT = 200, 300

# name, winery, style, country, varietal, region, vintage, appellation, price, comment
WINES = [
    ("Clos des Tilleuls Margaux", "Chateau Lavergne", "Red", "France", "Bordeaux", "Bordeaux", "2015",
     "Margaux", 68.0, "Cedar and blackcurrant; wants another five years."),
    ("Lavergne Second Vin", "Chateau Lavergne", "Red", "France", "Bordeaux", "Bordeaux", "2018",
     "Margaux", 32.0, "Early drinking claret, soft tannins."),
    ("Les Grandes Pierres Pauillac", "Chateau Belcier", "Red", "France", "Cabernet Sauvignon", "Bordeaux",
     "2010", "Pauillac", 95.0, "Gift from Martin. Decant two hours."),
    ("Saint-Emilion Grand Cru", "Clos Sainte-Anne", "Red", "France", "Merlot", "Bordeaux", "2016",
     "Saint-Emilion", 41.0, "Plum, mocha; open now or keep."),
    ("Gevrey-Chambertin Vieilles Vignes", "Domaine Roche-Aubry", "Red", "France", "Pinot Noir", "Burgundy",
     "2017", "Gevrey-Chambertin", 58.0, "Cherry and forest floor."),
    ("Meursault Les Narvaux", "Domaine Roche-Aubry", "White", "France", "Chardonnay", "Burgundy", "2019",
     "Meursault", 64.0, "Hazelnut, butter, fine acidity."),
    ("Chablis Premier Cru Vaillons", "Domaine Ferrand", "White", "France", "Chardonnay", "Burgundy",
     "2020", "Chablis", 29.0, "Oyster shell and lemon. With fish."),
    ("Fleurie La Madone", "Domaine du Vieux Pressoir", "Red", "France", "Beaujolais", "Beaujolais",
     "2021", "Fleurie", 18.5, "Picnic wine; serve a little cool."),
    ("Chateauneuf-du-Pape Rouge", "Domaine de la Garrigue", "Red", "France", "Grenache", "Rhone",
     "2016", "Chateauneuf-du-Pape", 47.0, "Garrigue, kirsch, warm finish."),
    ("Cote-Rotie La Brocarde", "Vignobles Chapuis", "Red", "France", "Shiraz", "Rhone", "2015",
     "Cote-Rotie", 72.0, "Violets and smoked meat. Special dinner."),
    ("Sancerre Les Monts Damnes", "Domaine Girard-Millet", "White", "France", "Sauvignon Blanc", "Loire",
     "2022", "Sancerre", 24.0, "Flinty, grapefruit."),
    ("Brut Reserve", "Maison Aubertin", "Sparkling", "France", "Champagne", "Champagne", "NV",
     "Champagne", 39.0, "For New Year's Eve."),
    ("Riesling Grand Cru Schlossberg", "Domaine Weinbach-Kuehn", "White", "France", "Riesling", "Alsace",
     "2018", "Alsace Grand Cru", 36.0, "Dry, petrol beginning to show."),
    ("Bandol Rose", "Domaine des Restanques", "Rose", "France", "Mourvedre", "Provence", "2023",
     "Bandol", 22.0, "Summer, terrace, grilled fish."),
    ("Barolo Cannubi", "Cantina Serralunga", "Red", "Italy", "Nebbiolo", "Piedmont", "2013", "Barolo",
     78.0, "Tar and roses. Needs time in the glass."),
    ("Barbaresco Asili", "Cantina Serralunga", "Red", "Italy", "Nebbiolo", "Piedmont", "2016",
     "Barbaresco", 54.0, "More graceful than the Barolo."),
    ("Chianti Classico Riserva", "Fattoria Le Querce", "Red", "Italy", "Chianti", "Tuscany", "2018",
     "Chianti Classico", 26.0, "Sour cherry, herbs; with pasta."),
    ("Brunello di Montalcino", "Tenuta Poggio Alto", "Red", "Italy", "Sangiovese", "Tuscany", "2015",
     "Brunello di Montalcino", 62.0, "Bought at the winery, 2019 trip."),
    ("Amarone della Valpolicella", "Corte San Zeno", "Red", "Italy", "Corvina", "Veneto", "2014",
     "Amarone", 49.0, "Raisins, chocolate. Cheese course."),
    ("Soave Classico Calvarino", "Corte San Zeno", "White", "Italy", "Garganega", "Veneto", "2021",
     "Soave Classico", 17.0, "Almond and pear."),
    ("Etna Rosso Contrada", "Tenuta dei Crateri", "Red", "Italy", "Nerello Mascalese", "Sicily", "2019",
     "Etna", 31.0, "Volcanic, red berries, light."),
    ("Rioja Gran Reserva", "Bodegas Valdemar Alta", "Red", "Spain", "Tempranillo", "Rioja", "2012",
     "Rioja", 38.0, "Vanilla, leather, dried fig."),
    ("Rioja Crianza", "Bodegas Valdemar Alta", "Red", "Spain", "Tempranillo", "Rioja", "2019", "Rioja",
     14.0, "House red, everyday."),
    ("Ribera del Duero Reserva", "Bodegas Pinar del Duero", "Red", "Spain", "Tempranillo",
     "Ribera del Duero", "2016", "Ribera del Duero", 34.0, "Dense, dark fruit, oak."),
    ("Priorat Les Costes", "Celler Mas d'Escala", "Red", "Spain", "Garnacha", "Catalonia", "2017",
     "Priorat", 45.0, "Slate and black cherry."),
    ("Albarino Val do Salnes", "Adega Rias Baixas", "White", "Spain", "Albarino", "Galicia", "2022",
     "Rias Baixas", 16.0, "Salty, peach; with seafood."),
    ("Vintage Port", "Quinta do Vale Escuro", "Fortified", "Portugal", "Touriga Nacional", "Douro",
     "2011", "Porto", 66.0, "Lay down until 2030."),
    ("Douro Tinto", "Quinta do Vale Escuro", "Red", "Portugal", "Touriga Nacional", "Douro", "2019",
     "Douro", 19.0, "Floral, blueberry."),
    ("Spatlese Wehlener Sonnenuhr", "Weingut Marienhof", "White", "Germany", "Riesling", "Mosel", "2017",
     "Mosel", 27.0, "Off-dry, apricot, slate."),
    ("Spatburgunder Trocken", "Weingut Marienhof", "Red", "Germany", "Pinot Noir", "Baden", "2020",
     "Baden", 23.0, "Light and bright."),
    ("Stags Run Cabernet", "Silver Oak Ridge", "Red", "USA", "Cabernet Sauvignon", "Napa", "2016",
     "Stags Leap District", 85.0, "Big, cassis, mint. Anniversary."),
    ("Russian River Pinot Noir", "Hollis Creek", "Red", "USA", "Pinot Noir", "Sonoma", "2019",
     "Russian River Valley", 44.0, "Raspberry, cola, silky."),
    ("Old Vine Zinfandel", "Hollis Creek", "Red", "USA", "Zinfandel", "Sonoma", "2018", "Dry Creek Valley",
     28.0, "Jammy; barbecue wine."),
    ("Carneros Chardonnay", "Silver Oak Ridge", "White", "USA", "Chardonnay", "Napa", "2021", "Carneros",
     33.0, "Toasty, ripe apple."),
    ("Willamette Pinot Noir", "Eola Hills Cellars", "Red", "USA", "Pinot Noir", "Oregon", "2018",
     "Willamette Valley", 37.0, "Earthy, cranberry."),
    ("Barossa Shiraz", "Kalimna Creek", "Red", "Australia", "Shiraz", "Barossa", "2017", "Barossa Valley",
     42.0, "Blackberry, pepper, chocolate."),
    ("Eden Valley Riesling", "Kalimna Creek", "White", "Australia", "Riesling", "Barossa", "2022",
     "Eden Valley", 21.0, "Lime, very dry."),
    ("Coonawarra Cabernet", "Terra Rossa Estate", "Red", "Australia", "Cabernet Sauvignon", "Coonawarra",
     "2016", "Coonawarra", 35.0, "Mint, eucalyptus, blackcurrant."),
    ("Marlborough Sauvignon Blanc", "Wairau Cove", "White", "New Zealand", "Sauvignon Blanc", "Marlborough",
     "2023", "Marlborough", 17.5, "Passion fruit, gooseberry."),
    ("Central Otago Pinot Noir", "Bannockburn Terrace", "Red", "New Zealand", "Pinot Noir",
     "Central Otago", "2020", "Central Otago", 39.0, "Dark cherry, thyme."),
    ("Mendoza Malbec Reserva", "Bodega Los Andes Altos", "Red", "Argentina", "Malbec", "Mendoza", "2019",
     "Uco Valley", 22.0, "Violet, plum; with steak."),
    ("Colchagua Carmenere", "Vina Santa Brisa", "Red", "Chile", "Carmenere", "Colchagua", "2020",
     "Colchagua Valley", 15.0, "Green pepper, red fruit."),
    ("Stellenbosch Chenin Blanc", "Koopmanskloof Farm", "White", "South Africa", "Chenin Blanc",
     "Stellenbosch", "2022", "Stellenbosch", 16.0, "Honey, quince; good value."),
    ("Okanagan Meritage", "Lake Ridge Vineyards", "Red", "Canada", "Bordeaux", "Okanagan Valley", "2018",
     "Okanagan Valley", 29.0, "Local, from the summer trip."),
    ("Icewine Vidal", "Lake Ridge Vineyards", "Dessert", "Canada", "Vidal", "Niagara", "2019",
     "Niagara Peninsula", 48.0, "Half bottle. Apricot, honey."),
    ("Tokaji Aszu 5 Puttonyos", "Dobogo Pince", "Dessert", "Hungary", "Furmint", "Tokaj", "2013", "Tokaj",
     52.0, "Marmalade, bright acidity."),
]

PAPERS = ["#f3ead7", "#efe6cf", "#f7f3ea", "#1d1b1f", "#5b1a24", "#1f2d45", "#dfe6d8", "#e9dcc0"]
INKS = {"#1d1b1f": "#d9b25f", "#5b1a24": "#f0e2c4", "#1f2d45": "#e6d6a8"}
SERIFS = ["DejaVu-Serif", "DejaVu-Serif-Bold", "DejaVu-Serif-Italic", "DejaVu-Serif-Condensed-Bold"]


def words(text, width):
    """The text broken into lines of at most `width` characters."""
    lines, line = [], ""
    for w in text.split():
        if line and len(line) + 1 + len(w) > width:
            lines.append(line)
            line = w
        else:
            line = (line + " " + w).strip()
    return lines + [line] if line else lines


def emblem(kind, ink, accent):
    """ImageMagick draw primitives of a small picture in the label's middle (centre 100,120)."""
    if kind == 0:  # a bunch of grapes with its leaf
        grapes = ["circle %d,%d %d,%d" % (x, y, x + 9, y) for x, y in
                  [(82, 105), (100, 105), (118, 105), (91, 121), (109, 121), (100, 137), (82, 121),
                   (118, 121), (91, 137), (109, 137), (100, 153)]]
        return ["-fill", accent, "-stroke", ink, "-strokewidth", "1", "-draw", " ".join(grapes),
                "-fill", ink, "-draw", "path 'M 100,96 C 96,80 110,72 122,78 C 118,90 108,94 100,96 Z'"]
    if kind == 1:  # a chateau on its hill
        return ["-fill", ink, "-stroke", "none", "-draw",
                "polygon 55,150 55,118 65,118 65,108 75,108 75,118 90,118 90,100 100,88 110,100 110,118 "
                "125,118 125,108 135,108 135,118 145,118 145,150",
                "-fill", accent, "-draw", "rectangle 95,130 105,150",
                "-fill", "none", "-stroke", ink, "-strokewidth", "2", "-draw",
                "path 'M 30,158 C 70,145 130,145 170,158'"]
    if kind == 2:  # hills and the sun
        return ["-fill", accent, "-stroke", "none", "-draw", "circle 125,100 125,82",
                "-fill", ink, "-draw", "path 'M 40,150 C 70,105 95,110 115,135 C 130,118 150,112 165,150 Z'",
                "-stroke", accent, "-strokewidth", "1", "-draw",
                "line 60,140 75,128 line 80,145 96,130 line 125,145 140,132"]
    if kind == 3:  # a crest
        return ["-fill", accent, "-stroke", ink, "-strokewidth", "2", "-draw",
                "path 'M 70,90 L 130,90 L 130,125 C 130,145 110,155 100,160 C 90,155 70,145 70,125 Z'",
                "-fill", ink, "-stroke", "none", "-draw", "rectangle 97,96 103,150 rectangle 78,112 122,118"]
    # a wreath of leaves
    leaves = []
    for i in range(12):
        a = math.pi * 2 * i / 12
        x, y = 100 + 32 * math.cos(a), 122 + 32 * math.sin(a)
        leaves.append("ellipse %d,%d 7,3 0,360" % (x, y))
    return ["-fill", accent, "-stroke", ink, "-strokewidth", "1", "-draw", " ".join(leaves),
            "-fill", ink, "-stroke", "none", "-draw", "circle 100,122 100,112"]


def label(wine, rng):
    """The label of a wine as 200 x 300 RGB bytes, drawn by ImageMagick."""
    name, winery, _style, country, _varietal, region, vintage, appellation = wine[:8]
    paper = rng.choice(PAPERS)
    ink = INKS.get(paper, rng.choice(["#2b2118", "#3b1e1a", "#1c2a3a", "#2f3b24"]))
    dark = paper in INKS
    accent = rng.choice(["#d9b25f", "#e8c77a", "#c9a0a8"] if dark else ["#8c1c2b", "#b8892c", "#5d7a3a", "#6b3d6e", "#9a4a2a"])
    serif = rng.choice(SERIFS)
    args = ["convert", "-size", "%dx%d" % (LABEL_WIDTH, LABEL_HEIGHT), "xc:" + paper,
            "-fill", "none", "-stroke", ink, "-strokewidth", "2", "-draw", "rectangle 8,8 191,291",
            "-strokewidth", "1", "-draw", "rectangle 13,13 186,286", "-stroke", "none",
            "-font", "DejaVu-Serif", "-pointsize", "11" if len(winery) < 20 else "9", "-fill", ink,
            "-gravity", "north", "-annotate", "+0+24", winery.upper()]
    args += emblem(rng.randrange(5), ink, accent)
    args += ["-stroke", "none", "-fill", ink, "-font", serif, "-gravity", "north"]
    lines = words(name, 16)
    size = 17 if len(lines) <= 2 and max(len(line) for line in lines) <= 16 else 14
    for i, line in enumerate(lines[:3]):
        args += ["-pointsize", str(size), "-annotate", "+0+%d" % (178 + i * (size + 4)), line]
    args += ["-font", "DejaVu-Serif-Bold", "-pointsize", "20", "-fill", accent, "-annotate", "+0+240",
             vintage if vintage != "NV" else "Non Vintage",
             "-font", "DejaVu-Sans", "-pointsize", "8", "-fill", ink,
             "-annotate", "+0+266", ("%s  -  %s" % (appellation, country)).upper(),
             "-annotate", "+0+277", "750 ML   %.1f%% VOL" % rng.choice([12.5, 13.0, 13.5, 14.0, 14.5]),
             "-depth", "8", "rgb:-"]
    pixels = subprocess.run(args, check=True, capture_output=True).stdout
    if len(pixels) != LABEL_WIDTH * LABEL_HEIGHT * 3:
        sys.exit("ImageMagick drew a label of %d bytes" % len(pixels))
    return pixels


def rows(rng):
    cellars = ["Home Cellar", "Home Cellar", "Home Cellar", "Kitchen", "Garage", "Office"]
    for i, wine in enumerate(WINES):
        name, winery, style, country, varietal, region, vintage, appellation, price, comment = wine
        year = int(vintage) if vintage.isdigit() else 2022
        keep = 4 if style in ("White", "Rose", "Sparkling") else 10 if price > 45 else 7
        bottles = rng.choice([0, 1, 2, 2, 3, 4, 6, 6, 12]) if i % 9 else 0
        status = 1 if bottles == 0 else 3 if price > 60 else 2 if i % 11 == 0 else 0
        bought = "%d-%02d-%02d" % (min(year + rng.randrange(2, 5), 2026), rng.randrange(1, 13),
                                   rng.randrange(1, 29))
        yield (name, status, winery, style, country, varietal, region, vintage, appellation,
               label(wine, rng) if i % 7 != 6 else None, cellars[i % len(cellars)],
               "Rack %s-%d" % ("ABCDEF"[i % 6], 1 + i % 8), bottles,
               "%d-01-01" % (year + keep // 3), bought, "%d-12-31" % (year + keep),
               round(price * rng.uniform(1.0, 1.6), 2), price, rng.choice([3, 3, 4, 4, 4, 5]) if bottles else 0,
               str(rng.choice(range(86, 98))), "", "", "", comment, 0)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    rng = random.Random(1987)
    db = sqlite3.connect(sys.argv[1])
    db.execute("CREATE TABLE wines (%s)" % COLUMNS)
    db.executemany("INSERT INTO wines VALUES (%s)" % ", ".join("?" * 25), rows(rng))
    db.commit()
    db.close()


if __name__ == "__main__":
    main()
