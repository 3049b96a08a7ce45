-- The demo database: a few hundred products of several kinds and, for a third of them, tax
-- rows from an earlier rebuild. Loaded with: sqlite3 NORVALE.db < demo.sql
PRAGMA journal_mode = WAL;
BEGIN;
CREATE TABLE produtos (
  produto     INTEGER PRIMARY KEY,
  cod_produto VARCHAR(20) NOT NULL,
  descricao   VARCHAR(60),
  tipo_prod   VARCHAR(2) NOT NULL
);
CREATE TABLE IMPOSTOS_PRODUTOS (
  imposto_produto INTEGER PRIMARY KEY,
  produto         INTEGER NOT NULL REFERENCES produtos (produto),
  estado          VARCHAR(2),
  icms            VARCHAR(1),
  ipi             VARCHAR(1),
  al_icms         NUMERIC(6, 2),
  ipi_incide_icms VARCHAR(1),
  red_ipi         NUMERIC(6, 2),
  red_icms        NUMERIC(6, 2),
  subst_icms      NUMERIC(6, 2),
  al_iss          NUMERIC(6, 2),
  al_ipi          NUMERIC(6, 2)
);
CREATE INDEX impostos_produtos_produto ON IMPOSTOS_PRODUTOS (produto);

WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 360)
INSERT INTO produtos (produto, cod_produto, descricao, tipo_prod)
SELECT i, printf('P%05d', i), printf('Produto %d', i),
       CASE i % 6 WHEN 0 THEN 'AC' WHEN 1 THEN 'MP' WHEN 2 THEN 'AC'
                  WHEN 3 THEN 'PA' WHEN 4 THEN 'MP' ELSE 'SV' END
FROM n;

INSERT INTO IMPOSTOS_PRODUTOS (produto, estado, icms, ipi, al_icms, ipi_incide_icms,
                               red_ipi, red_icms, subst_icms, al_iss, al_ipi)
SELECT produto, uf.estado, 'T', 'I', uf.al_icms, 'F', 0, 0, 0, 0, 0
FROM produtos, (SELECT 'SP' AS estado, 17 AS al_icms UNION ALL SELECT 'MG', 18) AS uf
WHERE produto % 3 = 0
ORDER BY produto, uf.estado DESC;
COMMIT;
