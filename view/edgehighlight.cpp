#include "edgehighlight.h"

#include <GL/gl.h>

void EdgeHighlight::draw() const
{
    if (m_points.size() < 2)
        return;
    glPushAttrib(GL_ENABLE_BIT | GL_LINE_BIT | GL_CURRENT_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    // Seen through the model too: an edge at the back is still a hole.
    glDisable(GL_DEPTH_TEST);
    glLineWidth(3.0f);
    glColor3f(1.0f, 0.1f, 0.1f);
    glBegin(GL_LINES);
    for (const QVector3D &p : m_points)
        glVertex3f(p.x(), p.y(), p.z());
    glEnd();
    glPopAttrib();
}
